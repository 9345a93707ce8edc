#include "qtsingleapplication.h"

#include "qtlocalpeer.h"
#include "windowraise.h"

#include <QWidget>

QtSingleApplication::QtSingleApplication(const QString &id, int &argc, char **argv)
    : QApplication(argc, argv)
    , m_localPeer(new QtLocalPeer(this, id))
{
    connect(m_localPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::messageReceived);
}

QtSingleApplication *QtSingleApplication::instance()
{
    return qobject_cast<QtSingleApplication *>(QCoreApplication::instance());
}

bool QtSingleApplication::otherInstanceRunning()
{
    return m_localPeer->isSecondaryInstance();
}

void QtSingleApplication::setWindowToRaise(QWidget *window, bool raiseOnMessage)
{
    m_windowToRaise = window;
    if (raiseOnMessage)
        connect(m_localPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow,
                Qt::UniqueConnection);
    else
        disconnect(m_localPeer, &QtLocalPeer::messageReceived, this, &QtSingleApplication::activateWindow);
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    return m_localPeer->deliverMessage(message, timeout);
}

void QtSingleApplication::activateWindow()
{
    if (m_windowToRaise)
        WindowRaise::bringToFront(m_windowToRaise);
}
