#pragma once

#include <windows.h>

namespace LibrarySearch {

using SetDefaultDllDirectoriesCall = BOOL(WINAPI *)(DWORD);

// restrictToSystem() with the system's SetDefaultDllDirectories, or with none (null): Windows 7
// SP1 has it only with update KB2533623.
void restrictToSystem(SetDefaultDllDirectoriesCall setDefaultDllDirectories);

} // namespace LibrarySearch
