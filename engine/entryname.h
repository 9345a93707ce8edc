#pragma once

#include <QString>

namespace EntryName {

// The installer runs with administrator rights, so an entry may only name a place inside
// the install directory: no root, drive or UNC prefix, no empty, "." or ".." element,
// whether "/" or "\" separates the elements.
bool staysInside(const QString &name);

// The manifest key of an entry: its name with backslash separators.
QString manifestKey(const QString &name);

} // namespace EntryName
