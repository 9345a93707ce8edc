#include "folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Folders {

QString quickLaunch()
{
    const QString roaming = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).absolutePath();
    return roaming + QStringLiteral("\\Microsoft\\Internet Explorer\\Quick Launch");
}

// Composed as it stands: the system resolves the ".." when the file is opened.
QString inProfile(const QString &relativePath)
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("\\..\\")
           + QDir::toNativeSeparators(relativePath);
}

} // namespace Folders
