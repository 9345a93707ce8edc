#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The one rule for the names an install makes, the same on every system: the payload is made
// for Windows, so a name Windows cannot store, or stores where its programs cannot open or
// delete it (a device name, a trailing dot or space), is refused on Linux too, with the same
// message. Its lists and messages are in filesystemnames.json, which the payload packer
// (tools/pack-payload) applies to a client tree as well.
// https://learn.microsoft.com/windows/win32/fileio/naming-a-file
//
// The installer keeps names of one reserved form for itself: a file's temporary and set-aside
// names (the file's name followed by a marker, a kind and a generation), the journal of a
// commit and the record of an install. No requested name may take that form, and every
// requested name leaves room for the longest suffix within the system's limit.
namespace FileSystemNames {

enum class InstallerName { Temporary, SetAside };

// Which names a path may hold: only requested ones (a payload entry, a side file, the log), or
// also the installer's own in its last level.
enum class Accepting { RequestedNames, InstallersOwnNames };

// The levels of a relative path with "/" between them; empty, with the reason in `error`, when
// a level is empty, "." or "..", or a name the rule refuses.
std::optional<QStringList> levelsOf(const QString &relativePath, QString *error,
                                    Accepting accepting = Accepting::RequestedNames);

// How many names of each kind there may be: where an earlier run's name cannot go yet (a
// program still holds the file), the next run takes the next generation.
int generations();

// A file's temporary or set-aside name, in the same folder: `relativePath` with the suffix of
// that kind and generation (1 to generations()).
QString installerName(const QString &relativePath, InstallerName kind, int generation = 1);

// A journal of a commit, at the top of the install directory.
QString journalName(int generation = 1);

// The record of what an install put in the install directory, at its top.
QString recordName(int generation = 1);

// For a level of the installer's own form: the requested name it stands for, its kind (empty
// for a journal or a record) and its generation (0 where the level is of no kind the installer
// makes).
struct OwnName {
    QString requestedName;
    std::optional<InstallerName> kind;
    int generation = 0;
};
std::optional<OwnName> parseInstallerName(const QString &level);

} // namespace FileSystemNames
