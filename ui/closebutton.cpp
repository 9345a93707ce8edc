/*
 * Paints a cross with the base class's pen, two pixels inside the edges: at 20 × 20 its diagonals
 * span 2 to 17.
 */
#include "closebutton.h"

#include <QLine>
#include <QPainter>

CloseButton::CloseButton(QWidget *parent)
    : TitleBarButton(parent)
{
}

void CloseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(glyphPen());
    const int w = width();
    const int h = height();
    const QLine cross[] = {QLine(2, 2, w - 3, h - 3), QLine(w - 3, 2, 2, h - 3)};
    painter.drawLines(cross, 2);
}
