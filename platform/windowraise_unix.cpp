#include "windowraise.h"

#include <QWidget>
#include <QX11Info>

namespace WindowRaise {

void bringToFront(QWidget *window)
{
    // The request arrives over a socket, not with an X event, so the last server time the
    // application knows is old: the server ignores a focus change stamped before the last one,
    // and window managers take a stale request for focus stealing.
    if (QX11Info::isPlatformX11())
        QX11Info::setAppTime(QX11Info::getTimestamp());
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->showNormal();
    window->raise();
    window->activateWindow();
}

// X servers and window managers ask nothing of the process that hands the foreground over.
void allowPeerToComeToFront(qintptr)
{
}

} // namespace WindowRaise
