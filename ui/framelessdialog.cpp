#include "framelessdialog.h"

#include "formfonts.h"

#include <QMouseEvent>

FramelessDialog::FramelessDialog(QWidget *parent, SizeHold &sizeHold)
    : QDialog(parent)
    , m_sizeHold(sizeHold)
{
}

void FramelessDialog::finishSetup()
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    FormFonts::scaleButtons(this);
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPos() - pos();
    }
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_dragOffset);
        m_dragOffset = event->globalPos() - pos();
    }
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent *event)
{
    m_sizeHold.onPaint(this);
    QDialog::paintEvent(event);
}
