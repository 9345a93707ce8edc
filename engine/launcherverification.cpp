#include "launcherverification.h"

#include "entryname.h"
#include "filesystem.h"
#include "md5digest.h"
#include "payloadmanifest.h"

#include <QFile>

namespace LauncherVerification {

std::unique_ptr<QFile> openPayloadLauncher(const QString &installDir, const QString &launcherName)
{
    const std::optional<QJsonObject> manifest = loadPayloadManifest();
    if (!manifest)
        return nullptr;
    const QString expected = manifest->value(EntryName::manifestKey(launcherName)).toString();
    auto launcher = std::make_unique<QFile>();
    // Whatever is not the payload's launcher is not started, whatever the reason.
    QString unreported;
    if (expected.isEmpty() || !FileSystem::openRegularFile(*launcher, installDir, launcherName, &unreported))
        return nullptr;
    const std::optional<QByteArray> digest = Md5Digest::ofDevice(launcher.get());
    if (!digest || QString::fromLatin1(digest->toHex()) != expected)
        return nullptr;
    return launcher;
}

} // namespace LauncherVerification
