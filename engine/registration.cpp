// Registration after a successful extraction: registry values, shortcuts, the font file and
// the side files. No step can fail the installation; problems show in the log only.

#include "qinstlthread.h"

#include "filesystem.h"
#include "folders.h"
#include "installerinfo.h"
#include "registry.h"
#include "registrykeys.h"
#include "shortcut.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <limits>

namespace {

const char kLogFunction[] = "QInstlThread::run";
const char kOlderUninstallId[] = "BC3D821C-7EFA-41F8-B1C2-8A55DDFE5A68";

void writeChannel(const InstallerInfo &context)
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + context.installFolderName();
    for (const Registry::View view : {Registry::View::Bits32, Registry::View::Bits64})
        Registry::writeString(view, key, QStringLiteral("src_channel"), context.channel());
}

// The values in the order Windows' uninstall list expects to find them written.
void writeUninstallEntry(const InstallerInfo &context, const QString &nativeDir, quint64 installedBytes)
{
    const Registry::View view = Registry::View::Bits64;
    const QString key = RegistryKeys::uninstallKey(context.appId());
    const QString separator = QDir::separator();
    Registry::writeDword(view, key, QStringLiteral("NoRepair"), 1);
    Registry::writeDword(view, key, QStringLiteral("NoModify"), 1);
    Registry::writeString(view, key, QStringLiteral("DisplayName"), context.productName());
    Registry::writeString(view, key, QStringLiteral("DisplayIcon"),
                          nativeDir + separator + context.launcherExeName() + QStringLiteral(",0"));
    Registry::writeString(view, key, QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion());
    Registry::writeString(view, key, QStringLiteral("InstallLocation"), nativeDir);
    Registry::writeString(view, key, QStringLiteral("UninstallString"),
                          QLatin1Char('"') + nativeDir + separator + QStringLiteral("Uninstall.exe\""));
    Registry::writeString(view, key, QStringLiteral("Publisher"), QStringLiteral("瓦诺（青木）网络技术有限公司"));
    const quint64 kibibytes = installedBytes / 1024;
    if (kibibytes <= std::numeric_limits<quint32>::max())
        Registry::writeDword(view, key, QStringLiteral("EstimatedSize"), quint32(kibibytes));
    Registry::writeString(view, key, QStringLiteral("HelpLink"), context.homeHost() + QLatin1Char('/'));
}

void createShortcuts(const QString &target, const QString &productName)
{
    const QString folders[] = {
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation),
        Folders::quickLaunch(),
    };
    for (const QString &folder : folders) {
        // An unknown folder must not turn into a link at the root of the file system.
        if (!folder.isEmpty())
            Shortcut::create(target, folder + QStringLiteral("/%1.lnk").arg(productName));
    }
}

void releaseFont(const QString &path)
{
    if (QFile::exists(path) && !QFile::remove(path)) {
        INSTALLER_LOG(kLogFunction, QStringLiteral("删除原本字体文件失败"));
        return;
    }
    if (!QFile::copy(QStringLiteral(":/res/font/MiSans-Regular.ttf"), path)) {
        INSTALLER_LOG(kLogFunction, QStringLiteral("释放字体文件失败"));
        return;
    }
    // A copy taken from the bundle carries the resource's read-only permissions.
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        INSTALLER_LOG(kLogFunction, QStringLiteral("修改字体文件权限失败"));
    INSTALLER_LOG(kLogFunction, QStringLiteral("释放字体文件完成"));
}

void writeSideFile(const QString &installDir, const QString &name, const QString &content)
{
    QFile file;
    QString error;
    if (!FileSystem::createFreshFile(file, installDir, name, &error)) {
        INSTALLER_LOG(kLogFunction, QStringLiteral("%1 创建失败: %2").arg(name, error));
        return;
    }
    file.setTextModeEnabled(true);
    file.write(content.toUtf8());
}

} // namespace

void QInstlThread::registerInstall(quint64 installedBytes)
{
    const InstallerInfo &context = *InstallerInfo::instance();
    const QString nativeDir = QDir::toNativeSeparators(m_targetDir.absolutePath());

    writeChannel(context);
    writeUninstallEntry(context, nativeDir, installedBytes);
    INSTALLER_LOG(kLogFunction, QStringLiteral("注册表设置完成"));

    Registry::clearKey(Registry::View::Bits64, RegistryKeys::uninstallKey(QLatin1String(kOlderUninstallId)));

    createShortcuts(m_targetDir.filePath(context.launcherExeName()), context.productName());
    INSTALLER_LOG(kLogFunction, QStringLiteral("快捷方式创建完成"));

    releaseFont(m_targetDir.filePath(QStringLiteral("MiSans-Regular.ttf")));

    const QString installDir = m_targetDir.absolutePath();
    writeSideFile(installDir, QStringLiteral("user.ini"), QStringLiteral("[set]\nsrc_channel=%1").arg(context.channel()));
    writeSideFile(installDir, QStringLiteral("MyAppName.txt"), QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    INSTALLER_LOG(kLogFunction, QStringLiteral("额外文件创建完成"));
}
