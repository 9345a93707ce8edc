// Registration after the payload's commit: registry values, shortcuts, the font file and the
// side files. Every step runs; a registry value or side file that could not be written makes
// the run a failure with its cause, shortcuts and the font only show in the log.

#include "qinstlthread.h"

#include "folders.h"
#include "installerinfo.h"
#include "installtransaction.h"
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

// Keeps the first failure's cause; every write is still tried.
class Failures
{
public:
    void add(bool succeeded, const QString &cause)
    {
        if (!succeeded && m_first.isEmpty())
            m_first = cause;
    }
    QString first() const { return m_first; }

private:
    QString m_first;
};

QString channelKey(const InstallerInfo &context)
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + context.installFolderName();
}

void writeChannel(const InstallerInfo &context, Failures &failures)
{
    const QString key = channelKey(context);
    for (const Registry::View view : {Registry::View::Bits32, Registry::View::Bits64}) {
        QString error;
        failures.add(Registry::writeString(view, key, QStringLiteral("src_channel"), context.channel(), &error), error);
    }
}

// The values in the order Windows' uninstall list expects to find them written.
void writeUninstallEntry(const InstallerInfo &context, const QString &nativeDir, quint64 installedBytes,
                         Failures &failures)
{
    const Registry::View view = Registry::View::Bits64;
    const QString key = RegistryKeys::uninstallKey(context.appId());
    const QString separator = QDir::separator();
    QString error;
    const auto dword = [&](const QString &name, quint32 value) {
        failures.add(Registry::writeDword(view, key, name, value, &error), error);
    };
    const auto string = [&](const QString &name, const QString &value) {
        failures.add(Registry::writeString(view, key, name, value, &error), error);
    };
    dword(QStringLiteral("NoRepair"), 1);
    dword(QStringLiteral("NoModify"), 1);
    string(QStringLiteral("DisplayName"), context.productName());
    string(QStringLiteral("DisplayIcon"), nativeDir + separator + context.launcherExeName() + QStringLiteral(",0"));
    string(QStringLiteral("DisplayVersion"), QCoreApplication::applicationVersion());
    string(QStringLiteral("InstallLocation"), nativeDir);
    string(QStringLiteral("UninstallString"), QLatin1Char('"') + nativeDir + separator + QStringLiteral("Uninstall.exe\""));
    string(QStringLiteral("Publisher"), QStringLiteral("瓦诺（青木）网络技术有限公司"));
    const quint64 kibibytes = installedBytes / 1024;
    if (kibibytes <= std::numeric_limits<quint32>::max())
        dword(QStringLiteral("EstimatedSize"), quint32(kibibytes));
    string(QStringLiteral("HelpLink"), context.homeHost() + QLatin1Char('/'));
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

// Both files replace their earlier versions whole, or leave them as they were.
QString writeSideFiles(const QString &installDir, const QVector<QPair<QString, QString>> &files)
{
    InstallTransaction transaction(installDir);
    QString error;
    for (const auto &[name, content] : files) {
        QFile file;
        if (!transaction.stageFile(file, name, QByteArray(), 0, &error))
            return error;
        file.setTextModeEnabled(true);
        const QByteArray bytes = content.toUtf8();
        if (file.write(bytes) != bytes.size())
            return QStringLiteral("%1: %2").arg(name, file.errorString());
        if (!transaction.finishFile(file, &error))
            return QStringLiteral("%1: %2").arg(name, error);
    }
    QString failedPath;
    if (!transaction.commit(&failedPath, &error))
        return error;
    return QString();
}

} // namespace

QStringList QInstlThread::registerInstall(quint64 installedBytes)
{
    const InstallerInfo &context = *InstallerInfo::instance();
    const QString nativeDir = QDir::toNativeSeparators(m_targetDir.absolutePath());

    Failures registry;
    writeChannel(context, registry);
    writeUninstallEntry(context, nativeDir, installedBytes, registry);
    QString error;
    registry.add(Registry::clearKey(Registry::View::Bits64, RegistryKeys::uninstallKey(QLatin1String(kOlderUninstallId)), &error),
                 error);
    // On the disk before the run says it is done.
    registry.add(Registry::flush(Registry::View::Bits64, RegistryKeys::uninstallKey(context.appId()), &error), error);
    for (const Registry::View view : {Registry::View::Bits32, Registry::View::Bits64}) {
        registry.add(Registry::flush(view, channelKey(context), &error), error);
    }
    // A failure's record is written where it is reported, once every step has run.
    if (registry.first().isEmpty())
        INSTALLER_LOG(kLogFunction, QStringLiteral("注册表设置完成"));

    createShortcuts(m_targetDir.filePath(context.launcherExeName()), context.productName());
    INSTALLER_LOG(kLogFunction, QStringLiteral("快捷方式创建完成"));

    releaseFont(m_targetDir.filePath(QStringLiteral("MiSans-Regular.ttf")));

    const QString sideFiles = writeSideFiles(m_targetDir.absolutePath(), {
        {QStringLiteral("user.ini"), QStringLiteral("[set]\nsrc_channel=%1").arg(context.channel())},
        {QStringLiteral("MyAppName.txt"), QFileInfo(QCoreApplication::applicationFilePath()).fileName()},
    });
    if (sideFiles.isEmpty())
        INSTALLER_LOG(kLogFunction, QStringLiteral("额外文件创建完成"));

    QStringList failures;
    if (!registry.first().isEmpty())
        failures << QStringLiteral("注册表设置失败: %1").arg(registry.first());
    if (!sideFiles.isEmpty())
        failures << QStringLiteral("额外文件创建失败: %1").arg(sideFiles);
    return failures;
}
