#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QFile;

// The file-system operations writing into an install directory needs beyond what Qt offers.
// The installer runs with administrator rights in folders others may have written to first,
// so below a base directory (which the caller chose, and which is taken as it is) no link is
// ever followed and nothing is written into a file this process did not create.
// Relative paths use "/" between levels; a path with an empty, "." or ".." level, or with a
// name the rule refuses (filesystemnames.h; the installer's own names are taken in the last
// level), is refused before anything is made, with the same message on every system. Each
// level is opened relative to the one above it and held until the call is done; the .cpp of
// each system says how. Every failure names the path and the system's reason, taken at the
// call that failed: "<path>: <reason>".
namespace FileSystem {

// Makes every level of relativeDir a real directory, one level at a time: a missing level is
// created, a link at a level is replaced by a directory, anything else there fails. The levels
// this call created are appended to `made`, if given, outermost first.
bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error, QStringList *made = nullptr);

// Creates relativePath as a new, empty regular file and opens it in `file` for writing. The
// levels above it must be real directories; anything at the name fails the call.
bool createNewFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error);

enum class Kind { Absent, Directory, Other };

// What lies at relativePath, a link counting as Other; empty when a level above cannot be
// entered.
std::optional<Kind> kindOf(const QString &baseDir, const QString &relativePath, QString *error);

// Gives the last level of relativePath the name newName in the same folder, never replacing
// what may be at newName. A link is renamed itself; a read-only file and, on Windows, a
// running program's image can be renamed.
bool rename(const QString &baseDir, const QString &relativePath, const QString &newName, QString *error);

// Removes the name at relativePath, which must not be a directory: a link itself, never what
// it leads to. Other names of the same file, and its attributes, stay as they are.
bool removeName(const QString &baseDir, const QString &relativePath, QString *error);

// Removes the directory at relativeDir if it is empty.
bool removeEmptyDirectory(const QString &baseDir, const QString &relativeDir, QString *error);

struct Listing {
    QStringList directories; // real directories
    QStringList others;      // files, links, anything else
};

// The names directly in relativeDir (the base itself when empty).
std::optional<Listing> list(const QString &baseDir, const QString &relativeDir, QString *error);

// Opens relativePath for reading only where it is a regular file reached through real
// directories; a link is never followed and a FIFO never blocks.
bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error);

// Opens a file in baseDir for appending: an existing regular file with no other name is
// appended to; anything else at the name (a link, a special file, a hard-linked file) is
// replaced by a fresh file.
bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName, QString *error);

// Applies an archive entry's attribute word to a file open in `file`: Windows attribute bits
// in the low half; with the flag 0x8000 set, a Unix file mode in the high half, narrowed by
// the process's file-creation mask as every extractor does. `error` gets the system's reason
// alone: the caller knows the file's name.
bool setAttributes(QFile &file, quint32 attributes, QString *error);

} // namespace FileSystem
