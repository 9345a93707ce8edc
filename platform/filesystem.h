#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QFile;

// The file-system operations writing into an install directory needs beyond what Qt offers.
// The installer runs with administrator rights in folders others may have written to first,
// so below a base directory (which the caller chose, and which is taken as it is) nothing is
// written into a file this process did not create, and a link is followed only at a level
// above the last name and only where this process's identity made it (Entry::installersOwn):
// any other link at a level fails the call, and no call ever removes a link at a level.
// Relative paths use "/" between levels; a path with an empty, "." or ".." level, or with a
// name the rule refuses (filesystemnames.h; the installer's own names are taken in the last
// level), is refused before anything is made, with the same message on every system. Each
// level is opened relative to the one above it and held until the call is done; the .cpp of
// each system says how. Every failure names the path and the system's reason, taken at the
// call that failed: "<path>: <reason>".
namespace FileSystem {

// Makes every level of relativeDir a directory, one level at a time: a missing level is
// created, anything else there fails. The levels this call created are appended to `made`, if
// given, outermost first.
bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error, QStringList *made = nullptr);

// Creates relativePath as a new, empty regular file and opens it in `file` for writing. The
// levels above it must be real directories; anything at the name fails the call.
bool createNewFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error);

enum class Kind { Absent, Directory, Other };

// What tells a file or folder from every other on its volume for as long as it keeps its name
// (a FAT volume numbers a file by where its name lies, so a rename may change it).
struct FileIdentity {
    quint64 volume = 0;
    quint64 file = 0;

    friend bool operator==(const FileIdentity &a, const FileIdentity &b) { return a.volume == b.volume && a.file == b.file; }
    friend bool operator!=(const FileIdentity &a, const FileIdentity &b) { return !(a == b); }
};

struct Entry {
    Kind kind = Kind::Absent;
    FileIdentity identity;
    bool regularFile = false;
    // Only this process's identity could have put it there as it is. Linux: its owner is the
    // effective user and, but for a link, no group or other write bit is set. Windows: its owner
    // is Administrators or SYSTEM; its access list is not read, so a file that inherited write
    // access for others from its folder still counts.
    bool installersOwn = false;
};

// What lies at relativePath, a link looked at itself and counting as Other; empty, with the
// cause, whenever it cannot be looked at: a failed look is never taken for "absent".
std::optional<Entry> lookUp(const QString &baseDir, const QString &relativePath, QString *error);

// The identity of the file open in `file`.
std::optional<FileIdentity> identityOf(QFile &file, QString *error);

// Durability, in the order a journal needs it. flushFile returns once the file's data and size
// are on the disk. startFlush sets a written file's data on its way, and flushVolume returns
// once everything started so below baseDir, and every name made or renamed there, is on the
// disk; where the system offers no cheaper way, startFlush flushes the file itself.
// flushDirectory returns once the names made, renamed or removed in relativeDir are on the
// disk. `error` gets the system's reason alone where no path is given.
bool flushFile(QFile &file, QString *error);
bool startFlush(QFile &file, QString *error);
bool flushVolume(const QString &baseDir, QString *error);
bool flushDirectory(const QString &baseDir, const QString &relativeDir, QString *error);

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
