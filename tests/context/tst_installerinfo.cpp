#include "buildsettings.h"
#include "installerinfo.h"
#include "registry.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUninstallKey = QStringLiteral(
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1");

QString uninstallKeyDirectory(const QString &root)
{
    return root + QStringLiteral("/64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/"
                                 "{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1");
}

QString networkFallback()
{
    QString last;
    for (const QNetworkInterface &networkInterface : QNetworkInterface::allInterfaces()) {
        if (!networkInterface.hardwareAddress().isEmpty())
            last = networkInterface.hardwareAddress().toUpper();
    }
    return last;
}

} // namespace

class TestInstallerInfo : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_sandbox;

    QString registryRoot() const { return m_sandbox.filePath(QStringLiteral("registry")); }
    QString home() const { return m_sandbox.filePath(QStringLiteral("home")); }

    void writeHardwareFile(const QByteArray &content)
    {
        QDir().mkpath(home() + QStringLiteral("/.varnok"));
        QFile file(home() + QStringLiteral("/.varnok/hardward.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        // Accessors answer only while the process-wide context is alive.
        QVERIFY(m_sandbox.isValid());
        qputenv("VARNOK_REGISTRY_ROOT", registryRoot().toLocal8Bit());
        QVERIFY(InstallerInfo::instance());
    }

    void init()
    {
        QVERIFY(m_sandbox.isValid());
        QDir(m_sandbox.path()).removeRecursively();
        QDir().mkpath(home() + QStringLiteral("/Desktop"));
        qputenv("VARNOK_REGISTRY_ROOT", registryRoot().toLocal8Bit());
        qputenv("HOME", home().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_sandbox.filePath(QStringLiteral("config")).toLocal8Bit());
        for (const char *name : {"VARNOK_WEBAPI_HOST", "VARNOK_WEBAPI_HOST_TEST", "VARNOK_PICTURE_HOST"})
            qunsetenv(name);
    }

    void identity()
    {
        InstallerInfo info;
        QCOMPARE(info.channel(), QStringLiteral("guanwang_vk"));
        QCOMPARE(info.appId(), QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
        QCOMPARE(info.productName(), QStringLiteral("瓦诺加速器"));
        QCOMPARE(info.installFolderName(), QStringLiteral("VarNok_Acc"));
        QCOMPARE(info.launcherExeName(), QStringLiteral("varnok_launcher.exe"));
        QCOMPARE(info.mainExeName(), QStringLiteral("varnok.exe"));
        QCOMPARE(info.sdkExeName(), QStringLiteral("tormikSdk.exe"));
    }

    void earlierInstallLocationKeptAsItStands_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("trailing backslash") << QStringLiteral("/srv/Apps\\X\\");
        QTest::newRow("trailing slash") << QStringLiteral("/srv/apps/varnok/");
        QTest::newRow("Chinese path with spaces") << QStringLiteral("/srv/瓦诺 加速器");
    }

    void earlierInstallLocationKeptAsItStands()
    {
        QFETCH(QString, location);
        QVERIFY(Registry::writeString(Registry::View::Bits64, kUninstallKey, QStringLiteral("InstallLocation"), location));
        InstallerInfo info;
        QCOMPARE(info.installDir(), location);
        QVERIFY(QDir(uninstallKeyDirectory(registryRoot())).exists());
    }

    // An earlier location no installation may go to sends later runs to the default instead.
    void unusableInstallLocationCountsAsNone_data()
    {
        QTest::addColumn<QString>("location");
        QTest::newRow("root") << QStringLiteral("/");
        QTest::newRow("root written with ..") << QStringLiteral("/srv/..");
        QTest::newRow("relative") << QStringLiteral("apps/VarNok_Acc");
        QTest::newRow("empty") << QString();
    }

    void unusableInstallLocationCountsAsNone()
    {
        QFETCH(QString, location);
        QVERIFY(Registry::writeString(Registry::View::Bits64, kUninstallKey, QStringLiteral("InstallLocation"), location));
        InstallerInfo info;
        QCOMPARE(info.installDir(), QStringLiteral("/opt/VarNok_Acc"));
        QVERIFY(!QDir(uninstallKeyDirectory(registryRoot())).exists());
    }

    void keyWithoutInstallLocationIsRemoved()
    {
        QVERIFY(Registry::writeString(Registry::View::Bits64, kUninstallKey, QStringLiteral("DisplayName"), QStringLiteral("x")));
        QVERIFY(Registry::writeString(Registry::View::Bits64, kUninstallKey + QStringLiteral("\\Sub"), QStringLiteral("A"), QStringLiteral("b")));
        InstallerInfo info;
        QCOMPARE(info.installDir(), QStringLiteral("/opt/VarNok_Acc"));
        QVERIFY(!QDir(uninstallKeyDirectory(registryRoot())).exists());
    }

    void lookupWithoutKeyLeavesNoKey()
    {
        InstallerInfo info;
        QCOMPARE(info.installDir(), QStringLiteral("/opt/VarNok_Acc"));
        QVERIFY(!QDir(uninstallKeyDirectory(registryRoot())).exists());
    }

    void malformedUninstallEntryFallsBackToDefault()
    {
        QDir().mkpath(uninstallKeyDirectory(registryRoot()));
        QFile file(uninstallKeyDirectory(registryRoot()) + QStringLiteral("/values.reg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\"InstallLocation\"=\"unterminated\n\xff\xfe garbage\n");
        file.close();
        InstallerInfo info;
        QCOMPARE(info.installDir(), QStringLiteral("/opt/VarNok_Acc"));
    }

    void debugModeSwitchesOnlyTheServiceHosts()
    {
        InstallerInfo info;
        const QString webApi = info.webApiHost();
        const QString picture = info.pictureHost();
        const QString help = info.helpHost();
        const QString chat = info.chatUrl();
        const QString installDir = info.installDir();
        info.setDebugMode(true);
        QVERIFY(info.webApiHost() != webApi);
        QVERIFY(info.pictureHost() != picture);
        QVERIFY(info.webApiHost().startsWith(QLatin1String("http://")));
        QVERIFY(info.pictureHost().startsWith(QLatin1String("https://")));
        QCOMPARE(info.helpHost(), help);
        QCOMPARE(info.chatUrl(), chat);
        QCOMPARE(info.installDir(), installDir);
        info.setDebugMode(false);
        QCOMPARE(info.webApiHost(), webApi);
    }

    void hostOverridesMustBeHttpOrigins_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("loopback with port") << QStringLiteral("http://127.0.0.1:8123") << true;
        QTest::newRow("https origin") << QStringLiteral("https://api.varnok.example") << true;
        QTest::newRow("with a path") << QStringLiteral("http://127.0.0.1:8123/api") << false;
        QTest::newRow("other scheme") << QStringLiteral("ftp://127.0.0.1") << false;
        QTest::newRow("user info") << QStringLiteral("http://user:pw@127.0.0.1") << false;
        QTest::newRow("not a URL") << QStringLiteral("javascript:alert(1)") << false;
    }

    void hostOverridesMustBeHttpOrigins()
    {
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        const QString builtIn = InstallerInfo().webApiHost();
        qputenv("VARNOK_WEBAPI_HOST", value.toUtf8());
        InstallerInfo info;
        QCOMPARE(info.webApiHost(), accepted ? value : builtIn);
    }

    void hardwareId_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected"); // empty: the network-interface fallback
        QTest::newRow("lower-case mac kept") << QByteArray("{\"mac\": \"aa:bb:cc:dd:ee:0f\"}") << QStringLiteral("aa:bb:cc:dd:ee:0f");
        QTest::newRow("empty mac") << QByteArray("{\"mac\": \"\"}") << QString();
        QTest::newRow("numeric mac") << QByteArray("{\"mac\": 12345}") << QString();
        QTest::newRow("no mac") << QByteArray("{\"id\": \"x\"}") << QString();
        QTest::newRow("array") << QByteArray("[\"aa\"]") << QString();
        QTest::newRow("invalid JSON") << QByteArray("{\"mac\": ") << QString();
    }

    void hardwareId()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        writeHardwareFile(file);
        InstallerInfo info;
        QCOMPARE(info.hardwareId(), expected.isEmpty() ? networkFallback() : expected);
    }

    void hardwareIdCachedOnceFound()
    {
        writeHardwareFile("{\"mac\": \"first\"}");
        InstallerInfo info;
        QCOMPARE(info.hardwareId(), QStringLiteral("first"));
        writeHardwareFile("{\"mac\": \"second\"}");
        QCOMPARE(info.hardwareId(), QStringLiteral("first"));
    }

    void unreadableHardwareFileFallsBack_data()
    {
        QTest::addColumn<bool>("asDirectory");
        QTest::newRow("missing") << false;
        QTest::newRow("a directory in its place") << true;
    }

    void unreadableHardwareFileFallsBack()
    {
        QFETCH(bool, asDirectory);
        const QString path = home() + QStringLiteral("/.varnok/hardward.json");
        if (asDirectory)
            QVERIFY(QDir().mkpath(path));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^open fail: \".*hardward\\.json\"$")));
        InstallerInfo info;
        QCOMPARE(info.hardwareId(), networkFallback());
    }

    void fileVersionOfExecutables()
    {
        InstallerInfo info;
        QCOMPARE(info.fileVersion(QStringLiteral(VARNOK_INSTALLER_PATH)), QStringLiteral(VARNOK_VERSION_TEXT));
        QCOMPARE(info.fileVersion(QStringLiteral(CONTEXT_PROBE_PATH)), QString());
    }

    void accessorsEmptyAfterExitTimeDestruction()
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VARNOK_REGISTRY_ROOT"), registryRoot());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(CONTEXT_PROBE_PATH), QStringList());
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray output = probe.readAllStandardOutput();
        QCOMPARE(output, QByteArray("alive:[瓦诺加速器][{02FA43E9-DF15-4B93-8491-20BACB83DFD0}][changed][" VARNOK_SETTING_WEBAPI_HOST "]\n"
                                    "destroyed:[][][][]\n"));
    }
};

QTEST_GUILESS_MAIN(TestInstallerInfo)
#include "tst_installerinfo.moc"
