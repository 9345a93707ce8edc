#include "windowraise.h"

#include <QWidget>

namespace WindowRaise {

void bringToFront(QWidget *window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace WindowRaise
