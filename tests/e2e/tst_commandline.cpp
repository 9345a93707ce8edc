#include "isolatedinstaller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

// Replaces <T> in each argument with the sandbox's target directory.
QStringList withTarget(const QStringList &arguments, const QString &target)
{
    QStringList result;
    for (QString argument : arguments)
        result << argument.replace(QStringLiteral("<T>"), target);
    return result;
}

const QString kUninstallKeyDirectory = QStringLiteral(
    "64/HKEY_LOCAL_MACHINE/Software/Microsoft/Windows/CurrentVersion/Uninstall/{02FA43E9-DF15-4B93-8491-20BACB83DFD0}_is1");

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void argumentRecords_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("firstRecords");
        QTest::newRow("/DEBUG last: no argument records")
            << QStringList{"/VERYSILENT", "/DIR=<T>", "/DEBUG"} << QStringList{"日志初始化成功"};
        QTest::newRow("/DEBUG first: every later argument")
            << QStringList{"/DEBUG", "/VERYSILENT", "/START", "/DIR=<T>"}
            << QStringList{"日志初始化成功", "命令行参数（2）：/VERYSILENT", "命令行参数（3）：/START", "命令行参数（4）：/DIR=<T>"};
        QTest::newRow("/DEBUG twice")
            << QStringList{"/DEBUG", "/DEBUG", "/VERYSILENT", "/DIR=<T>"}
            << QStringList{"日志初始化成功", "命令行参数（2）：/DEBUG", "日志初始化成功", "命令行参数（3）：/VERYSILENT"};
        QTest::newRow("unknown arguments only logged")
            << QStringList{"/DEBUG", "/SILENT", "/VERYSILENT", "--help", "/DIR=<T>"}
            << QStringList{"日志初始化成功", "命令行参数（2）：/SILENT", "命令行参数（3）：/VERYSILENT", "命令行参数（4）：--help"};
        // Whoever starts the elevated program steers nothing of Qt's through them.
        QTest::newRow("Qt's own options are unknown arguments too")
            << QStringList{"/DEBUG", "-platform", "none-such", "-testability", "-style", "none-such", "/VERYSILENT", "/DIR=<T>"}
            << QStringList{"日志初始化成功", "命令行参数（2）：-platform", "命令行参数（3）：none-such", "命令行参数（4）：-testability",
                           "命令行参数（5）：-style", "命令行参数（6）：none-such", "命令行参数（7）：/VERYSILENT"};
    }

    void argumentRecords()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, firstRecords);
        IsolatedInstaller sandbox;
        const QString target = sandbox.path(QStringLiteral("target"));
        const InstallerRun run = sandbox.run(withTarget(arguments, target));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        const QStringList records = sandbox.logMessages();
        QVERIFY2(records.size() >= firstRecords.size(), qPrintable(records.join(QLatin1Char('\n'))));
        QCOMPARE(records.mid(0, firstRecords.size()), withTarget(firstRecords, target));
        if (firstRecords.size() == 1)
            QVERIFY(records.filter(QStringLiteral("命令行参数")).isEmpty());
    }

    void recordsNameTheEntry()
    {
        IsolatedInstaller sandbox;
        QVERIFY(sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + sandbox.path(QStringLiteral("target"))}).finished);
        QFile log(sandbox.logPath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray first = log.readLine();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{1,3} File:\\(app/[a-z]+\\.cpp\\) "
                                                   "Line:\\(\\d+\\) Function:\\(main\\) Info:日志初始化成功\\n$"))
                     .match(QString::fromUtf8(first))
                     .hasMatch(),
                 first.constData());
    }

    void debugSwitchWritesNoLog()
    {
        IsolatedInstaller sandbox;
        const InstallerRun run = sandbox.run({"/VERYSILENT", "-Debug", "/DIR=" + sandbox.path(QStringLiteral("target"))});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFile::exists(sandbox.logPath()));
    }

    void runsAppendToOneLog()
    {
        IsolatedInstaller sandbox;
        const QString target = sandbox.path(QStringLiteral("target"));
        QCOMPARE(sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + target, "first"}).exitCode, 0);
        const int firstRunRecords = sandbox.logMessages().size();
        QCOMPARE(sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + target, "second"}).exitCode, 0);
        const QStringList records = sandbox.logMessages();
        QCOMPARE(records.count(QStringLiteral("日志初始化成功")), 2);
        QCOMPARE(records.at(firstRunRecords), QStringLiteral("日志初始化成功"));
        QVERIFY(records.mid(0, firstRunRecords).contains(QStringLiteral("命令行参数（4）：first")));
        QVERIFY(records.mid(firstRunRecords).contains(QStringLiteral("命令行参数（4）：second")));
    }

    void nearMissesAreNotSilentOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("silent");
        QTest::newRow("/DIR without equals sign") << QStringList{"/VERYSILENT", "/DIR<T>"} << true;
        QTest::newRow("lower-case /dir=") << QStringList{"/VERYSILENT", "/dir=<T>"} << true;
        QTest::newRow("lower-case /verysilent") << QStringList{"/verysilent", "/DIR=<T>"} << false;
        QTest::newRow("/START without /VERYSILENT") << QStringList{"/START", "/DIR=<T>"} << false;
    }

    void nearMissesAreNotSilentOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, silent);
        IsolatedInstaller sandbox;
        const QString earlier = sandbox.path(QStringLiteral("earlier"));
        const QString target = sandbox.path(QStringLiteral("target"));
        const QString key = sandbox.registryRoot() + QLatin1Char('/') + kUninstallKeyDirectory;
        QVERIFY(QDir().mkpath(key));
        QFile values(key + QStringLiteral("/values.reg"));
        QVERIFY(values.open(QIODevice::WriteOnly));
        values.write("\"InstallLocation\"=\"" + earlier.toUtf8() + "\"\n");
        values.close();

        QProcess installer;
        sandbox.start(installer, withTarget(arguments, target));
        if (silent) {
            QVERIFY(installer.waitForFinished(120000));
            QCOMPARE(installer.exitCode(), 0);
            QVERIFY(QFile::exists(earlier + QStringLiteral("/varnok_launcher.exe")));
        } else {
            // The window stays open until someone closes it; it installs nothing by itself.
            QVERIFY(!installer.waitForFinished(3000));
            installer.kill();
            installer.waitForFinished();
            QVERIFY(!QFile::exists(earlier));
        }
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(sandbox.path(QStringLiteral("launcher-calls"))));
    }

    void badSurroundingsDoNotStopTheInstaller_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("log path taken by a directory") << QStringLiteral("log");
        QTest::newRow("malformed uninstall entry") << QStringLiteral("registry");
        QTest::newRow("hardware-id file is a directory") << QStringLiteral("hardware");
    }

    void badSurroundingsDoNotStopTheInstaller()
    {
        QFETCH(QString, fault);
        IsolatedInstaller sandbox;
        if (fault == QLatin1String("log")) {
            QVERIFY(QDir().mkpath(sandbox.logPath()));
        } else if (fault == QLatin1String("registry")) {
            const QString key = sandbox.registryRoot() + QLatin1Char('/') + kUninstallKeyDirectory;
            QVERIFY(QDir().mkpath(key));
            QFile values(key + QStringLiteral("/values.reg"));
            QVERIFY(values.open(QIODevice::WriteOnly));
            values.write("\"InstallLocation\"=\"no end quote\n\x01\x02\xff garbage\n=\n");
        } else {
            QVERIFY(QDir().mkpath(sandbox.home() + QStringLiteral("/.varnok/hardward.json")));
        }
        const InstallerRun run = sandbox.run({"/DEBUG", "/VERYSILENT", "/DIR=" + sandbox.path(QStringLiteral("target"))});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.output.contains("rror"), run.output.constData());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
