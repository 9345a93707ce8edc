#include "borderlesswindow.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

BorderlessWindow::BorderlessWindow(QWidget *window, DragAreaTest isDragArea, FixedSize fixedSize)
    : QObject(window)
    , m_window(window)
    , m_isDragArea(std::move(isDragArea))
    , m_fixedSize(std::move(fixedSize))
{
    // X and Wayland draw no caption on a frameless window, so there are no style bits to strip.
    // A press that no child takes propagates up to the window, where the filter sees it.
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

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_isDragArea(m_window->mapFromGlobal(mouse->globalPos())))
            return false;
        QWindow *handle = m_window->windowHandle();
        if (handle && handle->startSystemMove())
            return true;
        // No window manager to ask (a bare X server): move the window along with the pointer.
        m_followingPointer = true;
        m_pointerOffset = mouse->globalPos() - m_window->pos();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_followingPointer)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_followingPointer = false;
            return false;
        }
        m_window->move(mouse->globalPos() - m_pointerOffset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (!m_followingPointer || static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            return false;
        m_followingPointer = false;
        return true;
    case QEvent::Move:
        restoreFixedSize();
        return false;
    default:
        return false;
    }
}

void BorderlessWindow::restoreFixedSize()
{
    const QSize fixed = m_fixedSize();
    if (fixed.isValid() && m_window->size() != fixed)
        m_window->setFixedSize(fixed);
}
