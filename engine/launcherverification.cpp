#include "launcherverification.h"

#include "entryname.h"
#include "filesystem.h"
#include "payloadmanifest.h"

#include <QCryptographicHash>
#include <QFile>

namespace LauncherVerification {

bool matchesPayload(const QString &installDir, const QString &launcherName)
{
    const std::optional<QJsonObject> manifest = loadPayloadManifest();
    if (!manifest)
        return false;
    const QString expected = manifest->value(EntryName::manifestKey(launcherName)).toString();
    QFile launcher;
    if (expected.isEmpty() || !FileSystem::openRegularFile(launcher, installDir, launcherName))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    return hash.addData(&launcher) && QString::fromLatin1(hash.result().toHex()) == expected;
}

} // namespace LauncherVerification
