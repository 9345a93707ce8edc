#include "buildsettings.h"
#include "debugcapture.h"
#include "installerinfo.h"
#include "localhttpserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(CannedResponse)

namespace {

const QByteArray kReportPath = "/tools/aliyun/behavior/report";

QByteArray expectedBody(const QByteArray &hardwareId)
{
    return "{\n"
           "    \"client_version\": \"" VARNOK_VERSION_TEXT "\",\n"
           "    \"event\": \"varnok_show_install\",\n"
           "    \"hardware_id\": \"" + hardwareId + "\",\n"
           "    \"os_type\": 0,\n"
           "    \"src_channel\": \"" VARNOK_SETTING_CHANNEL_CODE "\"\n"
           "}\n";
}

} // namespace

// The test executable carries the build's version note like the installer does, so the
// report's "client_version" is the version of this very program.
class TestStartupReport : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_globalContextDir;
    std::unique_ptr<QTemporaryDir> m_sandbox;

    // Points both report hosts at servers of this test; the context reads them when built.
    void useServers(LocalHttpServer &production, LocalHttpServer &test)
    {
        qputenv("VARNOK_REPORT_HOST", production.origin().toUtf8());
        qputenv("VARNOK_REPORT_HOST_TEST", test.origin().toUtf8());
    }

    void writeHardwareId(const QByteArray &mac)
    {
        const QString folder = m_sandbox->filePath(QStringLiteral("home/.varnok"));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/hardward.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"mac\": \"" + mac + "\"}");
    }

private slots:
    void initTestCase()
    {
        // Accessors answer only while the process-wide context is alive.
        QVERIFY(m_globalContextDir.isValid());
        qputenv("VARNOK_REGISTRY_ROOT", m_globalContextDir.filePath(QStringLiteral("registry")).toLocal8Bit());
        QVERIFY(InstallerInfo::instance());
    }

    void init()
    {
        m_sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(m_sandbox->isValid());
        QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("home/Desktop"))));
        qputenv("HOME", m_sandbox->filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("VARNOK_REGISTRY_ROOT", m_sandbox->filePath(QStringLiteral("registry")).toLocal8Bit());
        writeHardwareId("0A:1B:2C:3D:4E:5F");
    }

    void cleanup() { m_sandbox.reset(); }

    void bodyArrivesByteForByte()
    {
        LocalHttpServer production;
        LocalHttpServer test;
        QVERIFY(production.isListening() && test.isListening());
        production.setResponse(kReportPath, {200, "{\"code\":0}", "application/json", 0, false});
        useServers(production, test);

        InstallerInfo info;
        DebugCapture debug;
        info.sendStartupReport();

        QCOMPARE(production.requests().size(), 1);
        const RecordedRequest &request = production.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, kReportPath);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, expectedBody("0A:1B:2C:3D:4E:5F"));
        QVERIFY(request.raw.endsWith("\r\n\r\n" + expectedBody("0A:1B:2C:3D:4E:5F")));
        QVERIFY(test.requests().isEmpty());
        QCOMPARE(debug.lines(), QStringList({QStringLiteral("url: ") + production.origin() + QString::fromLatin1(kReportPath),
                                             QStringLiteral("arg: ") + QString::fromUtf8(expectedBody("0A:1B:2C:3D:4E:5F")),
                                             QStringLiteral("Code: 200"), QStringLiteral("response: {\"code\":0}")}));
    }

    void debugModeChoosesTheTestHost_data()
    {
        QTest::addColumn<bool>("debugMode");
        QTest::newRow("normal mode reports to the production host") << false;
        QTest::newRow("debug mode reports to the test host") << true;
    }

    void debugModeChoosesTheTestHost()
    {
        QFETCH(bool, debugMode);
        LocalHttpServer production;
        LocalHttpServer test;
        QVERIFY(production.isListening() && test.isListening());
        production.setResponse(kReportPath, {});
        test.setResponse(kReportPath, {});
        useServers(production, test);

        InstallerInfo info;
        info.setDebugMode(debugMode);
        DebugCapture debug;
        info.sendStartupReport();

        LocalHttpServer &chosen = debugMode ? test : production;
        LocalHttpServer &other = debugMode ? production : test;
        QCOMPARE(chosen.requestsTo(kReportPath).size(), 1);
        QVERIFY(other.requests().isEmpty());
    }

    // A reply that needs two seconds would be logged if the report waited for it; that it is
    // not shows the wait ends first, and the server sees the request abandoned.
    void failuresLeaveOnlyTheRequestLines_data()
    {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<bool>("abandoned");
        QTest::newRow("status 404") << CannedResponse{404, "missing", "text/plain", 0, false} << false;
        QTest::newRow("status 500") << CannedResponse{500, "broken", "text/plain", 0, false} << false;
        QTest::newRow("answer after two seconds") << CannedResponse{200, "late", "text/plain", 2000, false} << true;
        QTest::newRow("server never answers") << CannedResponse{200, {}, "text/plain", 0, true} << true;
    }

    void failuresLeaveOnlyTheRequestLines()
    {
        QFETCH(CannedResponse, response);
        QFETCH(bool, abandoned);
        LocalHttpServer production;
        LocalHttpServer test;
        QVERIFY(production.isListening() && test.isListening());
        production.setResponse(kReportPath, response);
        useServers(production, test);

        InstallerInfo info;
        {
            DebugCapture debug;
            info.sendStartupReport();
            QCOMPARE(debug.lines().size(), 2);
            QVERIFY(debug.lines().at(0).startsWith(QStringLiteral("url: ")));
            QVERIFY(debug.lines().at(1).startsWith(QStringLiteral("arg: ")));
        }
        QCOMPARE(production.requests().size(), 1);
        if (abandoned)
            QTRY_COMPARE(production.abandonedCount(), 1);
    }

    void unreachableHostEndsQuietly()
    {
        // A port that was just free: the connection is refused.
        quint16 closedPort = 0;
        {
            LocalHttpServer gone;
            QVERIFY(gone.isListening());
            closedPort = QUrl(gone.origin()).port();
        }
        qputenv("VARNOK_REPORT_HOST", QStringLiteral("http://127.0.0.1:%1").arg(closedPort).toUtf8());

        InstallerInfo info;
        DebugCapture debug;
        info.sendStartupReport();
        QCOMPARE(debug.lines().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStartupReport)
#include "tst_startupreport.moc"
