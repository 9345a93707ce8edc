/*
 * Tests QtLocalPeer, which settles by a lock file whether a start is the first instance and passes
 * messages over a local socket. The tests go from the names and folder it chooses, through places
 * that something else occupies, to messages that arrive, fail or are refused for their size. A
 * peer takes its folder from TMPDIR and XDG_RUNTIME_DIR when it is built, so each test sets up the
 * environment before constructing one, and init() resets it. Peers and test clients share one
 * process, so the server gets its turn only while a test runs the event loop.
 */
#include "isolatedinstaller.h"
#include "qtlocalpeer.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Qt Test finds the slots by name: initTestCase() runs once, init() before each test and each data
// row, and a slot ending in _data supplies the rows for its namesake.
class TestQtLocalPeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void namesOnTheSystem_data();
    void namesOnTheSystem();
    void emptyIdNamesAfterProgram();
    void instanceFolder_data();
    void instanceFolder();
    void unusableLockPlace_data();
    void unusableLockPlace();
    void onlyOneFirstInstance_data();
    void onlyOneFirstInstance();
    void installerMessageArrives();
    void firstInstanceWithoutServer();
    void unreachableFirstInstance();
    void clientGoneBeforeLength();
    void oversizedMessageRefused_data();
    void oversizedMessageRefused();
};

namespace {

// Has to be the id the installer uses, or the start in installerMessageArrives() would not find
// this peer.
const QString productId = QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}");
const uid_t otherUser = 65534; // nobody

// The peer puts its lock file and socket into the runtime folder it finds when built; a
// temporary directory is private (0700) like a real one.
void useTempDir(const QTemporaryDir &dir)
{
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
}

bool makeFolder(const QString &path, mode_t mode, uid_t owner = ::geteuid())
{
    const QByteArray name = QFile::encodeName(path);
    // mkdir() filters its mode through the umask (0777 with umask 022 gives 0755), so chmod() sets
    // the exact one. The owner's number serves as the group too.
    return ::mkdir(name, 0700) == 0 && ::chmod(name, mode) == 0 && ::chown(name, owner, owner) == 0;
}

bool makeFile(const QString &path, mode_t mode, uid_t owner)
{
    QFile file(path);
    const QByteArray name = QFile::encodeName(path);
    // unusableLockPlace() reads these six bytes back. They may be flushed only when `file` closes;
    // mode 0 does not stop that, as the descriptor is already open.
    return file.open(QIODevice::WriteOnly) && file.write("theirs") == 6 && ::chmod(name, mode) == 0
           && ::chown(name, owner, owner) == 0;
}

// Puts `kind` at `path`: something that must not serve as a folder or file of this user's.
bool plant(const QString &kind, const QString &path, const QString &outside)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == QLatin1String("directory"))
        return makeFolder(path, 0700);
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(name, 0600) == 0;
    // The link leads to something that would pass by itself, so only the link can be the reason to
    // refuse it.
    if (kind == QLatin1String("link to a file"))
        return makeFile(outside, 0600, ::geteuid()) && QFile::link(outside, path);
    if (kind == QLatin1String("link to a private folder"))
        return makeFolder(outside, 0700) && QFile::link(outside, path);
    if (kind == QLatin1String("file of another user"))
        return makeFile(path, 0, otherUser);
    // The file inside keeps the folder from being empty, so a plain rmdir() could not clear it
    // away.
    if (kind == QLatin1String("folder of another user"))
        return makeFolder(path, 0700, otherUser) && makeFile(path + QStringLiteral("/held"), 0600, otherUser);
    if (kind == QLatin1String("folder open to others"))
        return makeFolder(path, 0777);
    if (kind == QLatin1String("regular file"))
        return makeFile(path, 0600, ::geteuid());
    return false;
}

QString sessionSuffix()
{
    // The real user id in hex, so 1000 gives "-3e8"; the fallback folder's name has the effective
    // id in decimal.
    return QLatin1Char('-') + QString::number(::getuid(), 16);
}

// A message as it goes over the socket: four bytes of length, big-endian, then the body. The
// length is passed separately, so a test can announce more than it sends.
QByteArray frame(quint32 length, const QByteArray &body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes + body;
}

QByteArray startTemp;

} // namespace

void TestQtLocalPeer::initTestCase()
{
    startTemp = QFile::encodeName(QDir::tempPath());
}

// Each test names its own folders.
void TestQtLocalPeer::init()
{
    // An earlier test's TMPDIR went away with its QTemporaryDir, and a new one could not be
    // created inside it.
    qputenv("TMPDIR", startTemp);
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestQtLocalPeer::namesOnTheSystem_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");

    // The prefix is the first six letters of the id, other characters dropped: 02FA43E9-DF15-4B93
    // gives FAEDFB. A 16-bit checksum follows in hex.
    QTest::newRow("product guid") << "{02FA43E9-DF15-4B93-8491-20BACB83DFD0}" << "qtsingleapp-FAEDFB-918a";
    QTest::newRow("no letters: empty prefix, crc check value") << "123456789" << "qtsingleapp--906e";
    // The five letters are all there are, and 0x002f is written as 2f.
    QTest::newRow("checksum without leading zeros") << "Setup80" << "qtsingleapp-Setup-2f";
}

void TestQtLocalPeer::namesOnTheSystem()
{
    QFETCH(QString, id);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer peer(nullptr, id);

    QCOMPARE(peer.serverName(), dir.filePath(expected + sessionSuffix()));
    const QString lockFile = dir.filePath(expected + sessionSuffix() + QStringLiteral("-lockfile"));
    QCOMPARE(peer.lockFileName(), lockFile);
    // The lock file is there as soon as the peer is built, before anyone asks for the lock, and it
    // holds no data.
    QVERIFY(QFileInfo::exists(lockFile));
    QCOMPARE(QFileInfo(lockFile).size(), qint64(0));
}

// Without an id the program's own file name gives the prefix ("tst_qtlocalpeer").
void TestQtLocalPeer::emptyIdNamesAfterProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer peer(nullptr, QString());

    // The underscore is dropped, so tst_qtlocalpeer gives tstqtl. The checksum between prefix and
    // suffix is not compared.
    QVERIFY2(peer.serverName().startsWith(dir.filePath(QStringLiteral("qtsingleapp-tstqtl-"))), qPrintable(peer.serverName()));
    QVERIFY(peer.serverName().endsWith(sessionSuffix()));
}

void TestQtLocalPeer::instanceFolder_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("runtimeUsed");

    QTest::newRow("runtime folder of the user's own") << "@tmp/runtime" << "directory" << true;
    QTest::newRow("no runtime folder: own folder in temp") << "" << "" << false;
    QTest::newRow("relative runtime folder") << "runtime" << "" << false;
    QTest::newRow("runtime folder open to others") << "@tmp/runtime" << "folder open to others" << false;
    QTest::newRow("runtime folder of another user") << "@tmp/runtime" << "folder of another user" << false;
    QTest::newRow("runtime folder is a link") << "@tmp/runtime" << "link to a private folder" << false;
}

// The runtime folder when it is private to this user; else one of its own, made private, in temp.
void TestQtLocalPeer::instanceFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, planted);
    QFETCH(bool, runtimeUsed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    runtime.replace(QStringLiteral("@tmp"), dir.path());
    if (!planted.isEmpty())
        QVERIFY(plant(planted, runtime, dir.filePath(QStringLiteral("elsewhere"))));
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    // The row without a runtime folder sets the variable to an empty string here; it does not
    // leave it unset.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    QtLocalPeer peer(nullptr, productId);
    const QString folder = runtimeUsed ? runtime : dir.filePath(QStringLiteral("runtime-%1").arg(::geteuid()));
    QCOMPARE(QFileInfo(peer.lockFileName()).path(), folder);
    QCOMPARE(QFileInfo(peer.serverName()).path(), folder);
    struct stat status {};
    // lstat() does not follow links, so a link in the folder's place would fail the S_ISDIR check
    // below.
    QCOMPARE(::lstat(QFile::encodeName(folder), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0700));
    QCOMPARE(status.st_uid, ::geteuid());
    QVERIFY(!peer.isSecondaryInstance());
}

void TestQtLocalPeer::unusableLockPlace_data()
{
    QTest::addColumn<bool>("inRuntimeFolder");
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QStringList>("warnings");

    const QString noLockText = QStringLiteral("^QtLocalPeer: no instance lock \\(.*: .+\\), going on as the first instance$");
    const QStringList noLock{noLockText};
    const QStringList noFolder{QStringLiteral("^Temp path creation failed \\(.+\\)$"), noLockText};
    QTest::newRow("lock name is a directory") << true << "directory" << noLock;
    QTest::newRow("lock name is a fifo") << true << "fifo" << noLock;
    QTest::newRow("lock name is a link") << true << "link to a file" << noLock;
    QTest::newRow("lock name is another user's unreadable file") << true << "file of another user" << noLock;
    QTest::newRow("temp folder name taken by another user") << false << "folder of another user" << noFolder;
    QTest::newRow("temp folder name is a link") << false << "link to a private folder" << noFolder;
    QTest::newRow("temp folder name is a file") << false << "regular file" << noFolder;
    QTest::newRow("temp folder open to others") << false << "folder open to others" << noFolder;
}

// Whatever occupies the names the lock would take, this start is not turned away: it is the
// first instance, and nothing planted there is locked, followed or changed.
void TestQtLocalPeer::unusableLockPlace()
{
    QFETCH(bool, inRuntimeFolder);
    QFETCH(QString, planted);
    QFETCH(QStringList, warnings);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    if (inRuntimeFolder)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    const QString lockName = QStringLiteral("qtsingleapp-FAEDFB-918a") + sessionSuffix() + QStringLiteral("-lockfile");
    // What is taken is either the lock file's own name or the folder that would have held the lock
    // file.
    const QString path = inRuntimeFolder ? dir.filePath(lockName) : dir.filePath(QStringLiteral("runtime-%1").arg(::geteuid()));
    const QString outside = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(plant(planted, path, outside));

    // An announced message that never comes fails the test, so these are checks too. They are set
    // before the peer is built, so that warnings from its constructor count.
    for (const QString &expected : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expected));
    QtLocalPeer peer(nullptr, productId);
    QVERIFY(!peer.isSecondaryInstance());

    // True only for the row "link to a file". The peer still lives here, so had it followed the
    // link and locked the target, this second lock would be refused.
    if (QFileInfo(outside).isFile()) {
        QtLP_Private::QtLockedFile target(outside);
        QVERIFY(target.open(QIODevice::ReadWrite));
        QVERIFY(target.lock(QtLP_Private::QtLockedFile::LockWrite, false));
        QCOMPARE(target.readAll(), QByteArray("theirs"));
    }
    // Catches a lock file created inside a planted folder, whether directly or through a link to
    // it.
    QVERIFY(!QFileInfo::exists(path + QLatin1Char('/') + lockName));
    QVERIFY(!QFileInfo::exists(outside + QLatin1Char('/') + lockName));
}

void TestQtLocalPeer::onlyOneFirstInstance_data()
{
    QTest::addColumn<bool>("runtimeFolder");

    QTest::newRow("in the runtime folder") << true;
    QTest::newRow("in the own folder in temp") << false;
}

void TestQtLocalPeer::onlyOneFirstInstance()
{
    QFETCH(bool, runtimeFolder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    if (!runtimeFolder)
        qunsetenv("XDG_RUNTIME_DIR");
    // Both peers live in one process, so the lock has to exclude a second open of the file there
    // too, not only other processes.
    QtLocalPeer first(nullptr, productId);
    QtLocalPeer second(nullptr, productId);

    QVERIFY(!first.isSecondaryInstance());
    QVERIFY(!first.isSecondaryInstance());
    QVERIFY(second.isSecondaryInstance());

    // Only the user's own processes may hand a message over.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    const QFileInfo socket(first.serverName());
    QVERIFY(socket.exists());
    QCOMPARE(socket.permissions() & others, QFile::Permissions());
    QVERIFY(!first.deliverMessage(QStringLiteral("to myself"), 1000));
}

// The real installer started while this peer holds the instance hands over and ends.
void TestQtLocalPeer::installerMessageArrives()
{
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    // Peer and installer have to come to the same lock and socket, so the peer is pointed at the
    // sandbox's folders.
    qputenv("TMPDIR", QFile::encodeName(sandbox.path(QStringLiteral("tmp"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(sandbox.path(QStringLiteral("runtime"))));
    QtLocalPeer peer(nullptr, productId);
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QProcess installer;
    sandbox.start(installer, {QStringLiteral("/VERYSILENT"), QStringLiteral("/DIR=") + sandbox.path(QStringLiteral("install"))});
    QVERIFY(received.wait(10000));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("raise_previous_window"));
    QVERIFY(installer.waitForFinished(10000));
    QCOMPARE(installer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(installer.exitCode(), 0);
}

// A socket path too long for the system fails to listen; the instance still counts as the first.
void TestQtLocalPeer::firstInstanceWithoutServer()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A Unix socket address has room for about 108 bytes of path on Linux. These 100 letters with
    // the folder before them and the socket name after them exceed that, while an ordinary file
    // such as the lock still fits.
    const QString longTemp = dir.filePath(QString(100, QLatin1Char('d')));
    QVERIFY(makeFolder(longTemp, 0700));
    qputenv("TMPDIR", QFile::encodeName(longTemp));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(longTemp));
    QtLocalPeer first(nullptr, productId);
    QtLocalPeer second(nullptr, productId);

    // The server starts to listen inside the first isSecondaryInstance(), so the warning is due
    // from here on.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^QtSingleCoreApplication: listen on local socket failed, .+")));
    QVERIFY(!first.isSecondaryInstance());
    QVERIFY(second.isSecondaryInstance());
    QVERIFY(!second.deliverMessage(QStringLiteral("raise_previous_window"), 200));
}

// The lock is held but nobody listens: the message is given up after both connection attempts.
void TestQtLocalPeer::unreachableFirstInstance()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer peer(nullptr, productId);
    // Takes the lock as another process would but starts no server, like a first instance that
    // could not listen.
    QtLP_Private::QtLockedFile holder(peer.lockFileName());
    QVERIFY(holder.open(QIODevice::ReadWrite));
    QVERIFY(holder.lock(QtLP_Private::QtLockedFile::LockWrite, false));

    QVERIFY(peer.isSecondaryInstance());
    QVERIFY(!peer.deliverMessage(QStringLiteral("raise_previous_window"), 200));
}

// A client that vanishes before its length arrived costs a warning and nothing else; the next
// client is served normally.
void TestQtLocalPeer::clientGoneBeforeLength()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer peer(nullptr, productId);
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QLocalSocket shortClient;
    shortClient.connectToServer(peer.serverName());
    QVERIFY(shortClient.waitForConnected(5000));
    // Only two of the four length bytes, so the server still lacks the rest when the connection
    // ends.
    shortClient.write(QByteArray(2, '\0'));
    QVERIFY(shortClient.waitForBytesWritten(5000));
    shortClient.disconnectFromServer();

    QLocalSocket goodClient;
    goodClient.connectToServer(peer.serverName());
    QVERIFY(goodClient.waitForConnected(5000));
    goodClient.write(frame(4, "next"));

    // Early enough: the waitFor calls above do not run the event loop, so the server gets to both
    // clients, and to this warning, only during the wait below.
    QTest::ignoreMessage(QtWarningMsg, "QtLocalPeer: Peer disconnected");
    QVERIFY(received.wait(10000));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("next"));
}

void TestQtLocalPeer::oversizedMessageRefused_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("accepted");

    // The largest quint32; read as a signed number it would be -1 and pass a check for an upper
    // bound alone.
    QTest::newRow("4 GiB length prefix") << quint32(0xFFFFFFFF) << false;
    QTest::newRow("one byte over the bound") << QtLocalPeer::maxMessageSize + 1 << false;
    QTest::newRow("exactly the bound") << QtLocalPeer::maxMessageSize << true;
}

// The length comes from whoever connects: the server must not trust it with its memory.
void TestQtLocalPeer::oversizedMessageRefused()
{
    QFETCH(quint32, length);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer peer(nullptr, productId);
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QLocalSocket client;
    QByteArray reply;
    connect(&client, &QLocalSocket::readyRead, this, [&] { reply += client.readAll(); });
    client.connectToServer(peer.serverName());
    QVERIFY(client.waitForConnected(5000));
    // Caps what is really sent at one byte over the bound, so the 4 GiB row only announces its
    // size. The other two rows send exactly what they announce.
    const QByteArray body(int(qMin(length, QtLocalPeer::maxMessageSize + 1)), 'x');
    client.write(frame(length, body));
    QVERIFY(client.waitForBytesWritten(5000));

    if (accepted) {
        QVERIFY(received.wait(10000));
        QCOMPARE(received.first().first().toString().size(), int(length));
        QTRY_COMPARE(reply, QByteArray("ack"));
        return;
    }
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("QtLocalPeer: Message too large (%1 bytes, at most %2)")
                                        .arg(length)
                                        .arg(QtLocalPeer::maxMessageSize)));
    // Waits for the server to drop the connection first; checked earlier, the empty reply and the
    // missing signal would prove nothing.
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(reply, QByteArray());
    QCOMPARE(received.count(), 0);
}

QTEST_GUILESS_MAIN(TestQtLocalPeer)
#include "tst_qtlocalpeer.moc"
