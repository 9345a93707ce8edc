#include "folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Folders {

QString quickLaunch()
{
    const QString roaming = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath();
    return roaming + QStringLiteral("/Microsoft/Internet Explorer/Quick Launch");
}

// Windows resolves the ".." textually; resolving it here too keeps that meaning where the
// desktop folder is missing.
QString inProfile(const QString &relativePath)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/../")
                           + relativePath);
}

} // namespace Folders
