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
namespace FileSystemNames {

// The levels of a relative path with "/" between them; empty, with the reason in `error`, when
// a level is empty, "." or "..", or a name the rule refuses.
std::optional<QStringList> levelsOf(const QString &relativePath, QString *error);

} // namespace FileSystemNames
