#include "buildsettings.h"
#include "isolatedinstaller.h"
#include "localhttpserver.h"

#include <QtEndian>
#include <QtTest>

// The real installer, started with its window on the offscreen platform, reports to servers
// of this test through the host overrides; the test ends the process once it has seen enough.
namespace {

const QByteArray kReportPath = "/tools/aliyun/behavior/report";
const QByteArray kHardwareId = "5E:A1:00:00:42:07";

QByteArray expectedBody(const QByteArray &version)
{
    return "{\n"
           "    \"client_version\": \"" + version + "\",\n"
           "    \"event\": \"varnok_show_install\",\n"
           "    \"hardware_id\": \"" + kHardwareId + "\",\n"
           "    \"os_type\": 0,\n"
           "    \"src_channel\": \"" VARNOK_SETTING_CHANNEL_CODE "\"\n"
           "}\n";
}

// The version note's head as the build writes it: name size, description size, type, name.
QByteArray versionNoteHead()
{
    QByteArray head(12, '\0');
    qToLittleEndian<quint32>(7, head.data());
    qToLittleEndian<quint32>(8, head.data() + 4);
    qToLittleEndian<quint32>(1, head.data() + 8);
    return head + QByteArray("Varnok\0\0", 8);
}

// A copy of the installer whose version note says 10.1.9.7.
bool copyWithVersion10197(const QString &copy)
{
    QFile original(QStringLiteral(VARNOK_INSTALLER_PATH));
    if (!original.open(QIODevice::ReadOnly))
        return false;
    QByteArray image = original.readAll();
    const QByteArray head = versionNoteHead();
    const int at = image.indexOf(head);
    if (at < 0 || image.indexOf(head, at + 1) >= 0)
        return false;
    const quint16 version[4] = {10, 1, 9, 7};
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint16>(version[i], image.data() + at + head.size() + 2 * i);
    QFile out(copy);
    return out.open(QIODevice::WriteOnly) && out.write(image) == image.size()
           && out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

class TestStartupReportRun : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedInstaller> m_sandbox;
    std::unique_ptr<LocalHttpServer> m_production;
    std::unique_ptr<LocalHttpServer> m_test;
    std::unique_ptr<LocalHttpServer> m_bannerHost;

    void endProcess(QProcess &process)
    {
        process.kill();
        process.waitForFinished(10000);
    }

private slots:
    void init()
    {
        m_sandbox = std::make_unique<IsolatedInstaller>();
        m_production = std::make_unique<LocalHttpServer>();
        m_test = std::make_unique<LocalHttpServer>();
        m_bannerHost = std::make_unique<LocalHttpServer>();
        QVERIFY(m_sandbox->isValid());
        QVERIFY(m_production->isListening() && m_test->isListening() && m_bannerHost->isListening());
        m_production->setResponse(kReportPath, {200, "{}", "application/json", 0, false});
        m_test->setResponse(kReportPath, {200, "{}", "application/json", 0, false});
        m_sandbox->setEnvironmentValue(QStringLiteral("VARNOK_REPORT_HOST"), m_production->origin());
        m_sandbox->setEnvironmentValue(QStringLiteral("VARNOK_REPORT_HOST_TEST"), m_test->origin());
        // The banner fetch before the window shows stays on this machine too; it finds nothing.
        for (const char *name : {"VARNOK_WEBAPI_HOST", "VARNOK_WEBAPI_HOST_TEST", "VARNOK_PICTURE_HOST", "VARNOK_PICTURE_HOST_TEST"})
            m_sandbox->setEnvironmentValue(QLatin1String(name), m_bannerHost->origin());

        QVERIFY(QDir().mkpath(m_sandbox->home() + QStringLiteral("/.varnok")));
        QFile hardware(m_sandbox->home() + QStringLiteral("/.varnok/hardward.json"));
        QVERIFY(hardware.open(QIODevice::WriteOnly));
        hardware.write("{\"mac\":\"" + kHardwareId + "\"}");
    }

    void cleanup()
    {
        m_bannerHost.reset();
        m_test.reset();
        m_production.reset();
        m_sandbox.reset();
    }

    void reportGoesToTheChosenHost_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("testHost");
        QTest::newRow("no arguments: production host") << QStringList() << false;
        QTest::newRow("-Debug: test host") << QStringList({QStringLiteral("-Debug")}) << true;
        QTest::newRow("-Debug after other arguments: test host")
            << QStringList({QStringLiteral("/DIR=/opt/x"), QStringLiteral("-Debug")}) << true;
        QTest::newRow("/DEBUG opens the log only: production host") << QStringList({QStringLiteral("/DEBUG")}) << false;
    }

    void reportGoesToTheChosenHost()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, testHost);
        LocalHttpServer &chosen = testHost ? *m_test : *m_production;
        LocalHttpServer &other = testHost ? *m_production : *m_test;

        QProcess installer;
        m_sandbox->start(installer, arguments);
        QTRY_COMPARE_WITH_TIMEOUT(chosen.requestsTo(kReportPath).size(), 1, 60000);
        QCOMPARE(installer.state(), QProcess::Running);
        endProcess(installer);

        const RecordedRequest request = chosen.requestsTo(kReportPath).first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kReportPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, expectedBody(VARNOK_VERSION_TEXT));
        QVERIFY(other.requests().isEmpty());
    }

    void clientVersionComesFromTheRunningExecutable()
    {
        const QString copy = m_sandbox->path(QStringLiteral("VarnokInstaller-10197"));
        QVERIFY(copyWithVersion10197(copy));

        QProcess installer;
        m_sandbox->start(installer, {}, copy);
        QTRY_COMPARE_WITH_TIMEOUT(m_production->requestsTo(kReportPath).size(), 1, 60000);
        endProcess(installer);
        QCOMPARE(m_production->requestsTo(kReportPath).first().body, expectedBody("10.1.9.7"));
    }

    // The installer gives the request up and carries on with its window.
    void unansweredReportIsAbandoned()
    {
        m_production->setResponse(kReportPath, {200, {}, "text/plain", 0, true});

        QProcess installer;
        m_sandbox->start(installer, {});
        QTRY_COMPARE_WITH_TIMEOUT(m_production->requestsTo(kReportPath).size(), 1, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(m_production->abandonedCount(), 1, 30000);
        QCOMPARE(installer.state(), QProcess::Running);
        endProcess(installer);
    }

    void silentInstallSendsNothing()
    {
        QProcess installer;
        m_sandbox->start(installer, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + m_sandbox->path(QStringLiteral("client")),
                                     QStringLiteral("-Debug")});
        // Events run while it installs, so a report on its way would be recorded.
        QTRY_COMPARE_WITH_TIMEOUT(installer.state(), QProcess::NotRunning, 120000);
        QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(installer.exitCode(), 0);
        QVERIFY(m_production->requests().isEmpty());
        QVERIFY(m_test->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartupReportRun)
#include "tst_startupreportrun.moc"
