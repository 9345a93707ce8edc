#include "sizehold.h"

#include <QTimer>
#include <QWidget>
#include <QWindow>

void SizeHold::onPaint(QWidget *window)
{
    QWindow *handle = window->windowHandle();
    const qreal ratio = handle ? handle->devicePixelRatio() : window->devicePixelRatioF();
    if (!m_size.isValid()) {
        m_size = window->size();
        m_ratio = ratio;
    }

    if (window->size() != m_size) {
        if (!m_deferred) {
            QTimer::singleShot(10, Qt::PreciseTimer, window, [this, window] { window->setFixedSize(m_size); });
            m_deferred = true;
        } else {
            window->setFixedSize(m_size);
        }
    }
    // The next paint finds the odd height and puts the held size back.
    if (ratio != m_ratio) {
        window->setFixedSize(m_size.width(), m_size.height() + 1);
        m_ratio = ratio;
    }
}
