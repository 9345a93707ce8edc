#pragma once

#include <QApplication>
#include <QPointer>

class QtLocalPeer;

// The application object of a program that runs once per user session: a later start hands
// a message to the running one instead of running itself.
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(const QString &id, int &argc, char **argv);

    // The running application object, or null when it is not a QtSingleApplication.
    static QtSingleApplication *instance();

    // In the first instance the first call takes the instance lock and starts listening.
    bool otherInstanceRunning();

    // The window brought to the front whenever a message arrives (when `raiseOnMessage`).
    void setWindowToRaise(QWidget *window, bool raiseOnMessage = true);

public slots:
    bool sendMessage(const QString &message, int timeout = 5000);
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private:
    QtLocalPeer *m_localPeer;
    QPointer<QWidget> m_windowToRaise;
};
