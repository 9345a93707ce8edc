#pragma once

#include <QString>

#include <memory>

class QFile;

// After a failed installation the file at the launcher's place may be anything anyone put
// there; the installer runs it with its own rights only when it is the payload's launcher.
namespace LauncherVerification {

// The file at launcherName in installDir, open for reading, when it is a regular file reached
// without following a link whose MD5 equals the payload manifest's digest for that entry; null
// otherwise. Keep it open until the launcher has started: on Windows the file is open with
// reading shared only, so nobody can write, rename or replace it between the check and the start.
std::unique_ptr<QFile> openPayloadLauncher(const QString &installDir, const QString &launcherName);

} // namespace LauncherVerification
