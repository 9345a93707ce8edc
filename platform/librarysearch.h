#pragma once

namespace LibrarySearch {

// The first call of main, before anything can load a library or plugin: the installer runs
// elevated from folders that web pages can drop files into, so nothing it loads may come from
// there, from the current directory, or from a folder any user may create.
void restrictToSystem();

} // namespace LibrarySearch
