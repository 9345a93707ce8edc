#include "borderlesswindow.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// Until the window answers the system's own messages, a press on a drag area asks the system
// to move the window, which Windows always can.
BorderlessWindow::BorderlessWindow(QWidget *window, DragAreaTest isDragArea, FixedSize fixedSize)
    : QObject(window)
    , m_window(window)
    , m_isDragArea(std::move(isDragArea))
    , m_fixedSize(std::move(fixedSize))
{
    window->installEventFilter(this);
}

bool BorderlessWindow::handleNativeEvent(void *, long *)
{
    return false;
}

bool BorderlessWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window)
        return false;
    if (event->type() == QEvent::Move) {
        restoreFixedSize();
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    QWindow *handle = m_window->windowHandle();
    return mouse->button() == Qt::LeftButton && m_isDragArea(m_window->mapFromGlobal(mouse->globalPos())) && handle
           && handle->startSystemMove();
}

void BorderlessWindow::restoreFixedSize()
{
    const QSize fixed = m_fixedSize();
    if (fixed.isValid() && m_window->size() != fixed)
        m_window->setFixedSize(fixed);
}
