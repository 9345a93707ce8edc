#pragma once

#include "qtlockedfile.h"

#include <QObject>
#include <QString>

class QLocalServer;

// One side of the single-instance hand-over: the first process holds the instance lock and
// listens on a local socket; later ones find the lock taken and deliver a message to it.
class QtLocalPeer : public QObject
{
    Q_OBJECT

public:
    // A message longer than this is refused unread; the installer's own is 21 bytes.
    static constexpr quint32 maxMessageSize = 64 * 1024;

    QtLocalPeer(QObject *parent, const QString &id);

    bool isSecondaryInstance();
    bool deliverMessage(const QString &message, int timeout);

    QString serverName() const;
    QString lockFileName() const;

public slots:
    void receiveConnection();

signals:
    void messageReceived(const QString &message);

private:
    QString m_peerId;
    QString m_serverName;
    QLocalServer *m_localServer;
    QtLP_Private::QtLockedFile m_instanceLock;
};
