#pragma once

#include <QString>

class QFile;

// The file-system operations writing into an install directory needs beyond what Qt offers.
// The installer runs with administrator rights in folders others may have written to first,
// so below a base directory (which the caller chose, and which is taken as it is) no link is
// ever followed and nothing is written into a file this process did not create.
// Relative paths use "/" between levels; a path with an empty, "." or ".." level, or with a
// name Windows cannot store (filesystemnames.h), is refused before anything is made, with the
// same message on every system. Each level is opened relative to the one above it, and on
// Windows held so that it cannot be renamed or removed until what is below it is made (an
// empty held level can still be turned into a junction where it stands, which is never
// followed).
namespace FileSystem {

// Makes every level of relativeDir a real directory, one level at a time: a missing level is
// created, a link at a level is replaced by a directory, anything else there fails.
bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error);

// Creates relativePath as a new, empty regular file and opens it in `file` for writing, the
// levels above it made as makeDirectories does. Whatever lies at the name and is not a
// directory (a link, a special file, an earlier file) is removed first. The file keeps no name.
bool createFreshFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error);

// Opens relativePath for reading only where it is a regular file reached through real
// directories; a link is never followed and a FIFO never blocks.
bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath);

// Opens a file in baseDir for appending: an existing regular file with no other name is
// appended to; anything else at the name (a link, a special file, a hard-linked file) is
// replaced by a fresh file.
bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName);

// Applies an archive entry's attribute word to a file open in `file`: Windows attribute bits
// in the low half; with the flag 0x8000 set, a Unix file mode in the high half, narrowed by
// the process's file-creation mask as every extractor does.
bool setAttributes(QFile &file, quint32 attributes);

// For tests: called on the calling thread once every level above a fresh file is open (and on
// Windows held), just before the file is made, with the file's relative path.
using LevelsHeldHook = void (*)(const QString &relativePath);
void setLevelsHeldHook(LevelsHeldHook hook);

} // namespace FileSystem
