#pragma once

#include <QString>

// After a failed installation the file at the launcher's place may be anything anyone put
// there; the installer runs it with its own rights only when it is the payload's launcher.
namespace LauncherVerification {

// True when launcherName in installDir is a regular file, reached without following a link,
// whose MD5 equals the payload manifest's digest for that entry.
bool matchesPayload(const QString &installDir, const QString &launcherName);

} // namespace LauncherVerification
