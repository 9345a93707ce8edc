/*
 * Builds a frameless main window and leaves its native behaviour to a BorderlessWindow. That
 * object gets two callbacks, so it sees the drag areas and fixed size current when it asks.
 * nativeEvent offers it each message first, and Qt handles those it does not take.
 */
#include "cframelesswindow.h"

#include "borderlesswindow.h"

#include <QPalette>

CFramelessWindow::CFramelessWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowFlag(Qt::Window, true);
    setWindowFlag(Qt::FramelessWindowHint, true);
    setWindowFlag(Qt::WindowSystemMenuHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    m_system = new BorderlessWindow(
        this, [this](const QPoint &pos) { return isDragArea(pos); }, [this] { return m_fixedSize; });

    QPalette transparentBackground = palette();
    transparentBackground.setBrush(QPalette::All, QPalette::Window, QBrush(QColor(0, 0, 0, 0)));
    setPalette(transparentBackground);
}

void CFramelessWindow::addDragWidget(QWidget *widget)
{
    // Null and already registered widgets are ignored.
    if (widget && !m_dragWidgets.contains(widget))
        m_dragWidgets.append(widget);
}

void CFramelessWindow::setFixedWindowSize(int width, int height)
{
    // Stored as well as applied, because the callback reports it; it is (-1, -1) until this call.
    m_fixedSize = QSize(width, height);
    setFixedSize(m_fixedSize);
}

bool CFramelessWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (m_system->handleNativeEvent(message, result))
        return true;
    return QMainWindow::nativeEvent(eventType, message, result);
}

bool CFramelessWindow::isDragArea(const QPoint &windowPos) const
{
    // By identity, not ancestry: a plain child of a registered page takes its own presses.
    QWidget *child = childAt(windowPos);
    // No child at the point means the window's own background.
    return !child || m_dragWidgets.contains(child);
}
