#include "installerinfo.h"

#include "channelcode.h"
#include "fileversion.h"
#include "folders.h"
#include "installpath.h"
#include "processarch.h"
#include "registry.h"
#include "registrykeys.h"

#include <QDebug>
#include <QDir>
#include <QGlobalStatic>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

#include <cstring>

namespace {

Q_GLOBAL_STATIC(InstallerInfo, g_installerInfo)

bool isAlive()
{
    return g_installerInfo.exists();
}

QString ifAlive(const QString &value)
{
    return isAlive() ? value : QString();
}

QString readChannelCode()
{
    // Read at run time up to the first NUL: the buffer may have been restamped after the build.
    const char *code = channelCode;
    return QString::fromUtf8(code, int(strnlen(code, sizeof channelCode)));
}

} // namespace

InstallerInfo::InstallerInfo(QObject *parent)
    : QObject(parent)
    , m_logFile(QStringLiteral("VarnokInstaller.log"))
    , m_hosts(ServiceHosts::fromBuildAndEnvironment())
{
    m_channel = readChannelCode();
    m_appId = QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}");
    m_programFilesDir = ProcessArch::programFilesDir(ProcessArch::isWow64Process());
    m_productName = QStringLiteral("瓦诺加速器");
    m_installFolderName = QStringLiteral("VarNok_Acc");
    m_launcherExeName = QStringLiteral("varnok_launcher.exe");
    m_mainExeName = QStringLiteral("varnok.exe");
    m_sdkExeName = QStringLiteral("tormikSdk.exe");

    const QString uninstallKey = RegistryKeys::uninstallKey(m_appId);
    const std::optional<QString> location =
        Registry::readString(Registry::View::Bits64, uninstallKey, QStringLiteral("InstallLocation"));
    // A location no installation may go to (a root, a relative path) counts as none.
    if (location && InstallPath::isUsable(*location)) {
        m_installDir = *location;
    } else {
        m_installDir = QDir::toNativeSeparators(m_programFilesDir + QLatin1Char('/') + m_installFolderName);
        Registry::clearKey(Registry::View::Bits64, uninstallKey);
    }
}

InstallerInfo::~InstallerInfo() = default;

InstallerInfo *InstallerInfo::instance()
{
    if (g_installerInfo.isDestroyed())
        return new InstallerInfo; // never freed: only reached while the process exits
    return g_installerInfo();
}

QString InstallerInfo::installDir() const { return ifAlive(m_installDir); }
QString InstallerInfo::channel() const { return ifAlive(m_channel); }
QString InstallerInfo::appId() const { return ifAlive(m_appId); }
QString InstallerInfo::installFolderName() const { return ifAlive(m_installFolderName); }
QString InstallerInfo::productName() const { return ifAlive(m_productName); }
QString InstallerInfo::mainExeName() const { return ifAlive(m_mainExeName); }
QString InstallerInfo::sdkExeName() const { return ifAlive(m_sdkExeName); }
QString InstallerInfo::launcherExeName() const { return ifAlive(m_launcherExeName); }
QString InstallerInfo::webApiHost() const { return ifAlive(m_debugMode ? m_hosts.webApiTest : m_hosts.webApi); }
QString InstallerInfo::pictureHost() const { return ifAlive(m_debugMode ? m_hosts.pictureTest : m_hosts.picture); }
QString InstallerInfo::helpHost() const { return ifAlive(m_hosts.help); }
QString InstallerInfo::homeHost() const { return ifAlive(m_hosts.home); }
QString InstallerInfo::chatUrl() const { return ifAlive(m_hosts.chatUrl); }

QString InstallerInfo::launcherPath() const
{
    return ifAlive(QDir::toNativeSeparators(m_installDir + QLatin1Char('/') + m_launcherExeName));
}

void InstallerInfo::setInstallDir(const QString &dir)
{
    if (isAlive())
        m_installDir = dir;
}

void InstallerInfo::setDebugMode(bool on)
{
    m_debugMode = on;
}

QString InstallerInfo::hardwareId()
{
    if (!m_hardwareId.isEmpty())
        return m_hardwareId;

    const QString path = Folders::inProfile(QStringLiteral(".varnok/hardward.json"));
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(content, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            m_hardwareId = document.object().value(QStringLiteral("mac")).toString();
    } else {
        qDebug() << "open fail:" << path;
    }

    if (m_hardwareId.isEmpty()) {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &networkInterface : interfaces) {
            if (!networkInterface.hardwareAddress().isEmpty())
                m_hardwareId = networkInterface.hardwareAddress().toUpper();
        }
    }
    return m_hardwareId;
}

QString InstallerInfo::fileVersion(const QString &path) const
{
    const std::optional<std::array<quint16, 4>> version = FileVersion::read(path);
    if (!version)
        return QString();
    return QStringLiteral("%1.%2.%3.%4").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]).arg((*version)[3]);
}
