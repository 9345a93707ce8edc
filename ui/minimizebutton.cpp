#include "minimizebutton.h"

#include <QPainter>
#include <QPoint>

MinimizeButton::MinimizeButton(QWidget *parent)
    : TitleBarButton(parent)
{
}

void MinimizeButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(glyphPen());
    const int middle = height() / 2;
    const QPoint bar[] = {QPoint(2, middle), QPoint(width() - 4, middle)};
    painter.drawPolyline(bar, 2);
}
