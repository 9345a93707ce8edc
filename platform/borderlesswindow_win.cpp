#include "borderlesswindow.h"

#include <QWidget>

#include <dwmapi.h>
#include <windows.h>
#include <windowsx.h>

BorderlessWindow::BorderlessWindow(QWidget *window, DragAreaTest isDragArea, FixedSize fixedSize)
    : QObject(window)
    , m_window(window)
    , m_isDragArea(std::move(isDragArea))
    , m_fixedSize(std::move(fixedSize))
{
    // The native window is made now, so that its caption and maximise box can go before it shows.
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    const LONG style = GetWindowLongW(handle, GWL_STYLE);
    SetWindowLongW(handle, GWL_STYLE, style & ~LONG(WS_CAPTION | WS_MAXIMIZEBOX));
    const MARGINS margins{-1, 0, 0, 0};
    DwmExtendFrameIntoClientArea(handle, &margins);
}

// The system itself moves the window: a press on a drag area is reported as one on a caption.
bool BorderlessWindow::handleNativeEvent(void *message, long *result)
{
    const MSG *msg = static_cast<const MSG *>(message);
    switch (msg->message) {
    case WM_MOVE:
        restoreFixedSize();
        return false;
    case WM_NCHITTEST: {
        // Signed: a monitor left of or above the primary one has negative coordinates.
        const qreal ratio = m_window->devicePixelRatioF();
        const QPoint screenPos(int(GET_X_LPARAM(msg->lParam) / ratio), int(GET_Y_LPARAM(msg->lParam) / ratio));
        if (!m_isDragArea(m_window->mapFromGlobal(screenPos)))
            return false;
        *result = HTCAPTION;
        return true;
    }
    case WM_DPICHANGED: {
        // One pixel wider than suggested makes the system lay the window out again; the move
        // that follows puts the fixed size back.
        const RECT *suggested = reinterpret_cast<const RECT *>(msg->lParam);
        SetWindowPos(msg->hwnd, HWND_NOTOPMOST, suggested->left, suggested->top,
                     suggested->right - suggested->left + 1, suggested->bottom - suggested->top, SWP_SHOWWINDOW);
        UpdateWindow(msg->hwnd);
        return false;
    }
    default:
        return false;
    }
}

bool BorderlessWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}

void BorderlessWindow::restoreFixedSize()
{
    const QSize fixed = m_fixedSize();
    if (!fixed.isValid() || m_window->size() == fixed)
        return;
    m_window->setFixedSize(fixed);
    // The system can size the window past its limits, and then setting the same limits again
    // changes nothing: the size itself is put back too.
    m_window->resize(fixed);
}
