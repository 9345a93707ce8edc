#pragma once

#include <QString>

// The file-system operations extraction needs beyond what Qt offers.
namespace FileSystem {

// Creates one directory level; fails when it exists already or its parent is missing.
bool createDirectory(const QString &path);

// Applies an archive entry's attribute word to a file: Windows attribute bits in the low
// half; with the flag 0x8000 set, a Unix file mode in the high half.
bool setAttributes(const QString &path, quint32 attributes);

} // namespace FileSystem
