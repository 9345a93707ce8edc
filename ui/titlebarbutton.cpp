#include "titlebarbutton.h"

TitleBarButton::TitleBarButton(QWidget *parent)
    : QPushButton(parent)
{
}

void TitleBarButton::mouseMoveEvent(QMouseEvent *)
{
    m_hover = true;
    update();
}

void TitleBarButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

QPen TitleBarButton::glyphPen() const
{
    QPen pen;
    pen.setWidth(2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setColor(m_hover ? QColor(61, 61, 61) : QColor(168, 169, 170));
    return pen;
}
