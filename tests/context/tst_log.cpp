#include "installerinfo.h"
#include "logrecord.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

class TestLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_registry;

    static QByteArray logContents(const QTemporaryDir &dir)
    {
        QFile file(dir.filePath(QStringLiteral("VarnokInstaller.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_registry.isValid());
        qputenv("VARNOK_REGISTRY_ROOT", m_registry.path().toLocal8Bit());
    }

    void recordFormat_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("5 ms") << 5 << QStringLiteral("x") << QStringLiteral("2026-03-04 17:08:09.5 File:(app/main.cpp) Line:(42) Function:(main) Info:x\n");
        QTest::newRow("50 ms") << 50 << QStringLiteral("x") << QStringLiteral("2026-03-04 17:08:09.50 File:(app/main.cpp) Line:(42) Function:(main) Info:x\n");
        QTest::newRow("500 ms") << 500 << QStringLiteral("x") << QStringLiteral("2026-03-04 17:08:09.500 File:(app/main.cpp) Line:(42) Function:(main) Info:x\n");
        QTest::newRow("placeholders in the message stay")
            << 0 << QStringLiteral("%1 %2 %5 100%")
            << QStringLiteral("2026-03-04 17:08:09.0 File:(app/main.cpp) Line:(42) Function:(main) Info:%1 %2 %5 100%\n");
        QTest::newRow("Chinese text")
            << 0 << QStringLiteral("命令行参数（2）：/VERYSILENT")
            << QStringLiteral("2026-03-04 17:08:09.0 File:(app/main.cpp) Line:(42) Function:(main) Info:命令行参数（2）：/VERYSILENT\n");
    }

    void recordFormat()
    {
        QFETCH(int, milliseconds);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QDateTime time(QDate(2026, 3, 4), QTime(17, 8, 9, milliseconds));
        QCOMPARE(LogRecord::format(time, "app/main.cpp", 42, "main", message), expected);
    }

    void closedLogWritesNothing()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        InstallerInfo info;
        info.writeLog("f.cpp", 1, "main", QStringLiteral("nothing"));
        QDir::setCurrent(previous);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("VarnokInstaller.log"))));
    }

    void appendsUtf8LinesAcrossOpenings()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        for (const QString &run : {QStringLiteral("第一"), QStringLiteral("second %1")}) {
            InstallerInfo info;
            info.openLog();
            info.openLog();
            info.writeLog("context/x.cpp", 7, "QInstlThread::run", run);
        }
        QDir::setCurrent(previous);
        const QList<QByteArray> lines = logContents(dir).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(" File:(context/x.cpp) Line:(7) Function:(QInstlThread::run) Info:第一"));
        QVERIFY(lines.at(1).endsWith(" Info:second %1"));
        QVERIFY(!logContents(dir).contains('\r'));
    }

    void twoThreadsNeverInterleave()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        InstallerInfo info;
        info.openLog();
        QDir::setCurrent(previous);

        const int perThread = 1000;
        auto writer = [&info](const char *function) {
            for (int i = 0; i < perThread; ++i)
                info.writeLog("engine/qinstlthread.cpp", i, function, QStringLiteral("记录 %1 of a fairly long message").arg(i));
        };
        std::thread gui(writer, "main");
        std::thread worker(writer, "QInstlThread::run");
        gui.join();
        worker.join();

        const QList<QByteArray> lines = logContents(dir).split('\n');
        QCOMPARE(lines.size(), 2 * perThread + 1);
        QVERIFY(lines.last().isEmpty());
        const QRegularExpression whole(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{1,3} File:\\(engine/qinstlthread\\.cpp\\) Line:\\((\\d+)\\) "
            "Function:\\((main|QInstlThread::run)\\) Info:记录 (\\d+) of a fairly long message$"));
        for (int i = 0; i < 2 * perThread; ++i) {
            const QRegularExpressionMatch match = whole.match(QString::fromUtf8(lines.at(i)));
            QVERIFY2(match.hasMatch(), lines.at(i).constData());
            QCOMPARE(match.captured(1), match.captured(3));
        }
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
