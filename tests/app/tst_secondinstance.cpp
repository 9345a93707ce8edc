// The real installer started while a first instance runs: it hands over and ends at once.

#include "guardprobeprocess.h"
#include "isolatedinstaller.h"
#include "localhttpserver.h"
#include "qtlockedfile.h"

#include <QDirIterator>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestSecondInstance : public QObject
{
    Q_OBJECT

private slots:
    void handsOverAndEnds_data();
    void handsOverAndEnds();
    void sendsExactBytes();
    void killedFirstInstanceDoesNotLockOut();
    void lockOfAnotherUserDoesNotStop_data();
    void lockOfAnotherUserDoesNotStop();
    void realInstallerAsFirstInstance();
    void windowIsRaised_data();
    void windowIsRaised();
    void realWindowBecomesActive_data();
    void realWindowBecomesActive();
};

namespace {

const QString productId = QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}");

const QString instanceName = QStringLiteral("qtsingleapp-FAEDFB-918a-") + QString::number(::getuid(), 16);

// Where the installer's socket lives in the sandbox's runtime folder.
QString socketPath(const IsolatedInstaller &sandbox)
{
    return sandbox.path(QStringLiteral("runtime/")) + instanceName;
}

QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// True while some process holds the instance lock of the sandbox's installer.
bool instanceLockHeld(const IsolatedInstaller &sandbox)
{
    QtLP_Private::QtLockedFile lock(socketPath(sandbox) + QStringLiteral("-lockfile"));
    return lock.open(QIODevice::ReadWrite) && !lock.lock(QtLP_Private::QtLockedFile::LockWrite, false);
}

// The window's network requests go to a server of the test's own.
void useServices(IsolatedInstaller &sandbox, const LocalHttpServer &services)
{
    for (const char *name : {"VARNOK_WEBAPI_HOST", "VARNOK_WEBAPI_HOST_TEST", "VARNOK_PICTURE_HOST",
                             "VARNOK_PICTURE_HOST_TEST", "VARNOK_REPORT_HOST", "VARNOK_REPORT_HOST_TEST"})
        sandbox.setEnvironmentValue(QLatin1String(name), services.origin());
}

// An X server of the test's own, with a window manager when asked for, so that what is active
// is seen the way the server sees it and no other test's windows are in the way.
class OwnXServer
{
public:
    explicit OwnXServer(bool withWindowManager)
    {
        // Without -noreset the server resets whenever its last client leaves, and a program
        // connecting just then fails.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp")});
        if (!m_server.waitForStarted() || !m_server.waitForReadyRead(20000))
            return;
        m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
        if (!withWindowManager) {
            m_ready = true;
            return;
        }
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        for (int wait = 0; wait < 200 && !m_ready; ++wait) {
            m_ready = run({QStringLiteral("xprop"), QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                          .contains("window id");
            QThread::msleep(50);
        }
    }

    ~OwnXServer()
    {
        // Ended in order and cleanly, so the display's lock and socket do not outlive the server.
        for (QProcess *process : {&m_windowManager, &m_server}) {
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    bool isReady() const { return m_ready; }
    QString display() const { return m_display; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        return env;
    }

    // What a command run on this display prints; empty when it fails.
    QByteArray run(const QStringList &command) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(command.first(), command.mid(1));
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QByteArray();
        return process.readAllStandardOutput().trimmed();
    }

    // The process owning the window the server gives the keyboard to: the active window as a
    // window manager announces it, else the input focus itself.
    QByteArray activeWindowOwner(bool withWindowManager) const
    {
        return run({QStringLiteral("xdotool"), withWindowManager ? QStringLiteral("getactivewindow") : QStringLiteral("getwindowfocus"),
                    QStringLiteral("getwindowpid")});
    }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
    bool m_ready = false;
};

} // namespace

void TestSecondInstance::handsOverAndEnds_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("interactive") << QStringList{};
    QTest::newRow("silent, with directory and log") << QStringList{"/VERYSILENT", "/DEBUG", "/DIR=@target"};
}

void TestSecondInstance::handsOverAndEnds()
{
    QFETCH(QStringList, arguments);

    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    const QString target = sandbox.path(QStringLiteral("target"));
    arguments.replaceInStrings(QStringLiteral("@target"), target);

    GuardProbeProcess first(sandbox.environment());
    QVERIFY(first.start({QStringLiteral("instance"), productId}));
    QCOMPARE(first.nextLine(), QStringLiteral("first"));

    const InstallerRun second = sandbox.run(arguments);
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    // The hand-over is done when the first instance has the message; the second then ends
    // having written nothing.
    QCOMPARE(first.nextLine(), QStringLiteral("message:raise_previous_window"));

    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(sandbox.logPath()));
    QCOMPARE(filesBelow(sandbox.registryRoot()), QStringList());
}

// A bare server in the test stands in for the first instance, so every byte is seen.
void TestSecondInstance::sendsExactBytes()
{
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    QtLP_Private::QtLockedFile lock(socketPath(sandbox) + QStringLiteral("-lockfile"));
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.lock(QtLP_Private::QtLockedFile::LockWrite, false));
    QLocalServer server;
    QVERIFY2(server.listen(socketPath(sandbox)), qPrintable(server.errorString()));

    QProcess installer;
    sandbox.start(installer, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + sandbox.path(QStringLiteral("install"))});
    QVERIFY(server.waitForNewConnection(10000));
    QLocalSocket *connection = server.nextPendingConnection();
    const QByteArray expected = QByteArray("\x00\x00\x00\x15", 4) + "raise_previous_window";
    while (connection->bytesAvailable() < expected.size() && connection->waitForReadyRead(5000)) {
    }
    QCOMPARE(connection->readAll(), expected);
    connection->write("ack");
    QVERIFY(connection->waitForBytesWritten(5000));
    QVERIFY(connection->waitForDisconnected(5000));
    QCOMPARE(connection->readAll(), QByteArray());

    QVERIFY(installer.waitForFinished(10000));
    QCOMPARE(installer.exitCode(), 0);
}

void TestSecondInstance::lockOfAnotherUserDoesNotStop_data()
{
    QTest::addColumn<bool>("runtimeFolder");
    QTest::addColumn<QString>("heldLock");
    QTest::addColumn<QString>("atLockName");

    const QString sharedName = "tmp/" + instanceName + "-lockfile";
    QTest::newRow("lock name in the shared temp folder") << true << sharedName << "";
    QTest::newRow("no runtime folder, own temp folder name taken")
        << false << QStringLiteral("tmp/runtime-%1/%2-lockfile").arg(::geteuid()).arg(instanceName) << "";
    QTest::newRow("link to the held lock at the lock name") << true << sharedName << "link";
    QTest::newRow("fifo at the lock name") << true << sharedName << "fifo";
    QTest::newRow("directory at the lock name") << true << sharedName << "directory";
}

// Another user, able to write only the shared temp folder, holds a lock under every name there
// that the installer might use, and the lock's own name may be taken by something that is no
// lock file: a silent install still installs.
void TestSecondInstance::lockOfAnotherUserDoesNotStop()
{
    QFETCH(bool, runtimeFolder);
    QFETCH(QString, heldLock);
    QFETCH(QString, atLockName);

    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(QFile::setPermissions(sandbox.path(QString()), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                 | QFile::ExeGroup | QFile::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(sandbox.path(QStringLiteral("tmp"))), 01777) == 0);
    if (!runtimeFolder)
        sandbox.setEnvironmentValue(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    const QStringList asNobody{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups")};
    const QString lockPath = sandbox.path(heldLock);
    QProcess makeFolder;
    makeFolder.start(asNobody.first(), asNobody.mid(1) + QStringList{QStringLiteral("mkdir"), QStringLiteral("-p"),
                                                                     QFileInfo(lockPath).path()});
    QVERIFY(makeFolder.waitForFinished() && makeFolder.exitCode() == 0);
    GuardProbeProcess holder;
    QVERIFY(holder.start({QStringLiteral("lock"), lockPath}, asNobody));
    QCOMPARE(holder.request(QStringLiteral("write try")), QStringLiteral("locked write"));
    const QString lockName = socketPath(sandbox) + QStringLiteral("-lockfile");
    if (atLockName == QLatin1String("link"))
        QVERIFY(QFile::link(lockPath, lockName));
    else if (atLockName == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(lockName), 0600), 0);
    else if (atLockName == QLatin1String("directory"))
        QVERIFY(QDir().mkdir(lockName));

    const QString target = sandbox.path(QStringLiteral("target"));
    const InstallerRun run = sandbox.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + target});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(QFileInfo(target + QStringLiteral("/varnok_launcher.exe")).isFile(), run.output.constData());
}

void TestSecondInstance::killedFirstInstanceDoesNotLockOut()
{
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    GuardProbeProcess crashed(sandbox.environment());
    QVERIFY(crashed.start({QStringLiteral("instance"), productId}));
    QCOMPARE(crashed.nextLine(), QStringLiteral("first"));
    crashed.killHard();
    QVERIFY(QFileInfo::exists(socketPath(sandbox)));

    GuardProbeProcess next(sandbox.environment());
    QVERIFY(next.start({QStringLiteral("instance"), productId}));
    QCOMPARE(next.nextLine(), QStringLiteral("first"));

    // The left-over socket must not keep later starts from reaching the new first instance.
    const InstallerRun second = sandbox.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + sandbox.path(QStringLiteral("install"))});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(next.nextLine(), QStringLiteral("message:raise_previous_window"));
}

// The installer's own interactive start holds the instance: a later start hands over to it,
// and killing it outright leaves the next start free to become the first.
void TestSecondInstance::realInstallerAsFirstInstance()
{
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    LocalHttpServer services;
    QVERIFY(services.isListening());
    useServices(sandbox, services);

    QProcess crashed;
    sandbox.start(crashed, {});
    QTRY_VERIFY_WITH_TIMEOUT(instanceLockHeld(sandbox), 20000);
    crashed.kill();
    QVERIFY(crashed.waitForFinished(10000));
    QVERIFY(!instanceLockHeld(sandbox));

    QProcess first;
    sandbox.start(first, {});
    QTRY_VERIFY_WITH_TIMEOUT(instanceLockHeld(sandbox), 20000);

    const InstallerRun second = sandbox.run({QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + sandbox.path(QStringLiteral("install"))});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(sandbox.path(QStringLiteral("install"))));
    QCOMPARE(filesBelow(sandbox.registryRoot()), QStringList());

    first.kill();
    QVERIFY(first.waitForFinished(10000));
}

void TestSecondInstance::windowIsRaised_data()
{
    QTest::addColumn<QString>("state");

    QTest::newRow("minimised window is restored") << "minimised";
    QTest::newRow("hidden window is shown") << "hidden";
}

void TestSecondInstance::windowIsRaised()
{
    QFETCH(QString, state);

    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    GuardProbeProcess first(sandbox.environment());
    QVERIFY(first.start({QStringLiteral("instance"), productId, state}));
    QCOMPARE(first.nextLine(), QStringLiteral("first"));

    const InstallerRun second = sandbox.run({});
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(first.nextLine(), QStringLiteral("message:raise_previous_window"));
    QCOMPARE(first.nextLine(), QStringLiteral("window:1,0"));
}

void TestSecondInstance::realWindowBecomesActive_data()
{
    QTest::addColumn<bool>("withWindowManager");

    QTest::newRow("with a window manager") << true;
    QTest::newRow("without a window manager") << false;
}

// Another program's window has the keyboard when a second installer starts: afterwards the
// running installer's window has it, as the X server sees it.
void TestSecondInstance::realWindowBecomesActive()
{
    QFETCH(bool, withWindowManager);

    OwnXServer x(withWindowManager);
    QVERIFY(x.isReady());
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    LocalHttpServer services;
    QVERIFY(services.isListening());
    useServices(sandbox, services);
    sandbox.setEnvironmentValue(QStringLiteral("DISPLAY"), x.display());
    sandbox.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess first;
    QProcess other;
    const auto stop = qScopeGuard([&] {
        for (QProcess *process : {&other, &first}) {
            process->kill();
            process->waitForFinished(10000);
        }
    });
    sandbox.start(first, {});
    const QByteArray firstPid = QByteArray::number(first.processId());
    const auto windowsOf = [&x](const QByteArray &pid, const QString &which) {
        return x.run({QStringLiteral("xdotool"), QStringLiteral("search"), which, QStringLiteral("--pid"), QString::fromLatin1(pid)});
    };
    if (!QTest::qWaitFor([&] { return !windowsOf(firstPid, QStringLiteral("--onlyvisible")).isEmpty(); }, 20000))
        QFAIL(qPrintable(QStringLiteral("no window shown; state %1, windows %2, output %3")
                             .arg(first.state())
                             .arg(QString::fromLatin1(windowsOf(firstPid, QStringLiteral("--all"))))
                             .arg(QString::fromLocal8Bit(first.readAll()))));

    other.setProcessEnvironment(x.environment());
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("+0+0"), QStringLiteral("another program")});
    QByteArray otherWindow;
    QTRY_VERIFY_WITH_TIMEOUT(!(otherWindow = x.run({QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                    QStringLiteral("--class"), QStringLiteral("xmessage")}))
                                  .isEmpty(),
                             10000);
    x.run({QStringLiteral("xdotool"), withWindowManager ? QStringLiteral("windowactivate") : QStringLiteral("windowfocus"),
           QStringLiteral("--sync"), QString::fromLatin1(otherWindow.split('\n').first())});
    QTRY_VERIFY_WITH_TIMEOUT(x.activeWindowOwner(withWindowManager) != firstPid, 5000);

    const InstallerRun second = sandbox.run({});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(x.activeWindowOwner(withWindowManager), firstPid, 5000);
    QCOMPARE(first.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestSecondInstance)
#include "tst_secondinstance.moc"
