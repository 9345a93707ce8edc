#include "qtlocalpeer.h"

#include "sessionid.h"
#include "windowraise.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtDebug>
#include <QtEndian>

#include <memory>

namespace {

const char acknowledgement[] = "ack";
constexpr int acknowledgementSize = 3;

QString socketName(const QString &peerId, const QString &prefixSource)
{
    QString prefix;
    for (const QChar c : prefixSource) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            prefix += c;
    }
    prefix.truncate(6);

    const QByteArray idBytes = peerId.toUtf8();
    const quint16 checksum = qChecksum(idBytes.constData(), static_cast<uint>(idBytes.size()), Qt::ChecksumIso3309);

    QString name = QStringLiteral("qtsingleapp-") + prefix + QLatin1Char('-') + QString::number(checksum, 16);
    if (const std::optional<quint32> session = SessionId::current())
        name += QLatin1Char('-') + QString::number(*session, 16);
    return name;
}

// Waits for `wanted` readable bytes; false once the peer is gone or a wait times out.
bool waitForBytes(QLocalSocket &socket, qint64 wanted, int timeout)
{
    while (socket.bytesAvailable() < wanted) {
        if (!socket.waitForReadyRead(timeout))
            return false;
    }
    return true;
}

} // namespace

QtLocalPeer::QtLocalPeer(QObject *parent, const QString &id)
    : QObject(parent)
    , m_peerId(id)
{
    QString prefixSource = id;
    if (m_peerId.isEmpty()) {
        m_peerId = QCoreApplication::applicationFilePath().toLower();
        prefixSource = m_peerId.section(QLatin1Char('/'), -1);
    }
    m_serverName = socketName(m_peerId, prefixSource);
    m_localServer = new QLocalServer(this);
    // Only this user's processes may hand a message over.
    m_localServer->setSocketOptions(QLocalServer::UserAccessOption);

    QString error;
    const std::optional<SessionId::InstancePlaces> places = SessionId::instancePlaces(m_serverName, &error);
    if (!places) {
        qWarning("Temp path creation failed (%s)", qUtf8Printable(error));
        return;
    }
    m_serverName = places->serverName;
    m_instanceLock.setFileName(places->lockFile);
    // A failure shows up in isSecondaryInstance() as an unopened file.
    m_instanceLock.open(QIODevice::ReadWrite);
}

bool QtLocalPeer::isSecondaryInstance()
{
    if (m_instanceLock.isLockHeld())
        return false;
    // Only a running instance's lock may turn a start away: a name that cannot be opened
    // as this user's lock file says nothing about one, so this start goes on alone.
    if (!m_instanceLock.isOpen()) {
        qWarning("QtLocalPeer: no instance lock (%s: %s), going on as the first instance",
                 qUtf8Printable(m_instanceLock.fileName()), qUtf8Printable(m_instanceLock.errorString()));
        return false;
    }
    if (!m_instanceLock.lock(QtLP_Private::QtLockedFile::LockWrite, false))
        return true;

    // Holding the lock proves that a socket left under this name belongs to a dead instance.
    QLocalServer::removeServer(m_serverName);
    if (!m_localServer->listen(m_serverName))
        qWarning("QtSingleCoreApplication: listen on local socket failed, %s", qPrintable(m_localServer->errorString()));
    connect(m_localServer, &QLocalServer::newConnection, this, &QtLocalPeer::receiveConnection, Qt::UniqueConnection);
    return false;
}

bool QtLocalPeer::deliverMessage(const QString &message, int timeout)
{
    if (!isSecondaryInstance())
        return false;

    QLocalSocket socket;
    bool connected = false;
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        if (attempt > 0)
            QThread::msleep(250);
        socket.connectToServer(m_serverName, QIODevice::ReadWrite);
        connected = socket.waitForConnected(timeout / 2);
    }
    if (!connected)
        return false;
    WindowRaise::allowPeerToComeToFront(socket.socketDescriptor());

    const QByteArray text = message.toUtf8();
    QDataStream stream(&socket);
    stream.writeBytes(text.constData(), static_cast<uint>(text.size()));
    if (!socket.waitForBytesWritten(timeout))
        return false;
    if (!waitForBytes(socket, acknowledgementSize, timeout))
        return false;
    return socket.read(acknowledgementSize) == acknowledgement;
}

QString QtLocalPeer::serverName() const
{
    return m_serverName;
}

QString QtLocalPeer::lockFileName() const
{
    return m_instanceLock.fileName();
}

void QtLocalPeer::receiveConnection()
{
    std::unique_ptr<QLocalSocket> socket(m_localServer->nextPendingConnection());
    if (!socket)
        return;

    while (socket->bytesAvailable() < int(sizeof(quint32))) {
        if (socket->state() == QLocalSocket::UnconnectedState) {
            qWarning("QtLocalPeer: Peer disconnected");
            return;
        }
        socket->waitForReadyRead(30000);
    }

    char lengthBytes[sizeof(quint32)];
    socket->read(lengthBytes, sizeof lengthBytes);
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    if (length > maxMessageSize) {
        qWarning("QtLocalPeer: Message too large (%u bytes, at most %u)", length, maxMessageSize);
        return;
    }

    QByteArray buffer(int(length), Qt::Uninitialized);
    qint64 received = 0;
    qint64 lastRead = 0;
    do {
        lastRead = socket->read(buffer.data() + received, length - received);
        if (lastRead > 0)
            received += lastRead;
    } while (received < length && lastRead >= 0 && socket->waitForReadyRead(2000));
    if (lastRead < 0) {
        qWarning("QtLocalPeer: Message reception failed %s", socket->errorString().toLatin1().constData());
        return;
    }
    buffer.truncate(int(received));

    const QString message = QString::fromUtf8(buffer);
    socket->write(acknowledgement, acknowledgementSize);
    socket->waitForBytesWritten(1000);
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->waitForDisconnected(1000);
    socket.reset();
    emit messageReceived(message);
}
