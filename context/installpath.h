#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What makes a folder acceptable as the install directory, wherever the path comes from.
namespace InstallPath {

// True for the root of a file system or drive, however written ("/", "/..", "C:\").
bool isRoot(const QString &dir);

// An absolute path below a root: the only kind an installation may go to.
bool isUsable(const QString &dir);

// A path from the command line as the rest of the run uses it: a relative one is taken
// against the start directory; an empty one stays empty.
QString fromArgument(const QString &argument);

// Makes the folder and every missing level above it; the levels made, innermost first, or
// nothing when one cannot be made.
std::optional<QStringList> make(const QString &dir);

// Takes away again the levels make() made, innermost first, as long as each is empty: a fresh
// installation that failed leaves nothing behind.
void removeMade(const QStringList &made);

} // namespace InstallPath
