#include "isolatedinstaller.h"
#include "qtlocalpeer.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

class TestQtLocalPeer : public QObject
{
    Q_OBJECT

private slots:
    void namesOnTheSystem_data();
    void namesOnTheSystem();
    void emptyIdNamesAfterProgram();
    void onlyOneFirstInstance();
    void installerMessageArrives();
    void firstInstanceWithoutServer();
    void unreachableFirstInstance();
    void clientGoneBeforeLength();
    void oversizedMessageRefused_data();
    void oversizedMessageRefused();
};

namespace {

// The peer puts its lock file and socket into the temporary directory it finds when built.
void useTempDir(const QTemporaryDir &dir)
{
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
}

QString sessionSuffix()
{
    return QLatin1Char('-') + QString::number(::getuid(), 16);
}

QByteArray frame(quint32 length, const QByteArray &body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes + body;
}

} // namespace

void TestQtLocalPeer::namesOnTheSystem_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("product guid") << "{02FA43E9-DF15-4B93-8491-20BACB83DFD0}" << "qtsingleapp-FAEDFB-918a";
    QTest::newRow("no letters: empty prefix, crc check value") << "123456789" << "qtsingleapp--906e";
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

    QCOMPARE(peer.serverName(), expected + sessionSuffix());
    const QString lockFile = dir.filePath(expected + sessionSuffix() + QStringLiteral("-lockfile"));
    QCOMPARE(peer.lockFileName(), lockFile);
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

    QVERIFY2(peer.serverName().startsWith(QStringLiteral("qtsingleapp-tstqtl-")), qPrintable(peer.serverName()));
    QVERIFY(peer.serverName().endsWith(sessionSuffix()));
}

void TestQtLocalPeer::onlyOneFirstInstance()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    useTempDir(dir);
    QtLocalPeer first(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
    QtLocalPeer second(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));

    QVERIFY(!first.isSecondaryInstance());
    QVERIFY(!first.isSecondaryInstance());
    QVERIFY(second.isSecondaryInstance());

    // Only the user's own processes may hand a message over.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    const QFileInfo socket(dir.filePath(first.serverName()));
    QVERIFY(socket.exists());
    QCOMPARE(socket.permissions() & others, QFile::Permissions());
    QVERIFY(!first.deliverMessage(QStringLiteral("to myself"), 1000));
}

// The real installer started while this peer holds the instance hands over and ends.
void TestQtLocalPeer::installerMessageArrives()
{
    IsolatedInstaller sandbox;
    QVERIFY(sandbox.isValid());
    qputenv("TMPDIR", QFile::encodeName(sandbox.path(QStringLiteral("tmp"))));
    QtLocalPeer peer(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QProcess installer;
    sandbox.start(installer, {QStringLiteral("/VERYSILENT")});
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
    const QString longTemp = dir.filePath(QString(100, QLatin1Char('d')));
    QVERIFY(QDir().mkpath(longTemp));
    qputenv("TMPDIR", QFile::encodeName(longTemp));
    QtLocalPeer first(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
    QtLocalPeer second(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));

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
    QtLocalPeer peer(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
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
    QtLocalPeer peer(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QLocalSocket shortClient;
    shortClient.connectToServer(peer.serverName());
    QVERIFY(shortClient.waitForConnected(5000));
    shortClient.write(QByteArray(2, '\0'));
    QVERIFY(shortClient.waitForBytesWritten(5000));
    shortClient.disconnectFromServer();

    QLocalSocket goodClient;
    goodClient.connectToServer(peer.serverName());
    QVERIFY(goodClient.waitForConnected(5000));
    goodClient.write(frame(4, "next"));

    QTest::ignoreMessage(QtWarningMsg, "QtLocalPeer: Peer disconnected");
    QVERIFY(received.wait(10000));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("next"));
}

void TestQtLocalPeer::oversizedMessageRefused_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("accepted");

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
    QtLocalPeer peer(nullptr, QStringLiteral("{02FA43E9-DF15-4B93-8491-20BACB83DFD0}"));
    QVERIFY(!peer.isSecondaryInstance());
    QSignalSpy received(&peer, &QtLocalPeer::messageReceived);

    QLocalSocket client;
    QByteArray reply;
    connect(&client, &QLocalSocket::readyRead, this, [&] { reply += client.readAll(); });
    client.connectToServer(peer.serverName());
    QVERIFY(client.waitForConnected(5000));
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
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(reply, QByteArray());
    QCOMPARE(received.count(), 0);
}

QTEST_GUILESS_MAIN(TestQtLocalPeer)
#include "tst_qtlocalpeer.moc"
