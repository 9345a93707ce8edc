#include "launcherverification.h"

#include "entryname.h"
#include "filesystem.h"
#include "md5digest.h"
#include "payloadmanifest.h"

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
    const std::optional<QByteArray> digest = Md5Digest::ofDevice(&launcher);
    return digest && QString::fromLatin1(digest->toHex()) == expected;
}

} // namespace LauncherVerification
