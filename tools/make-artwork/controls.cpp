#include "brand.h"
#include "pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace Pictures {

QImage checkBox(bool checked)
{
    QImage image = Brand::canvas(21, 21);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 1, 19, 19);
    if (checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Brand::green);
        painter.drawRoundedRect(box, 4, 4);
        painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tick[] = {QPointF(5.5, 10.5), QPointF(9, 14), QPointF(15.5, 7)};
        painter.drawPolyline(tick, 3);
    } else {
        painter.setPen(QPen(QColor(190, 195, 200), 1.4));
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box.adjusted(0.2, 0.2, -0.2, -0.2), 4, 4);
    }
    painter.end();
    return image;
}

QImage pathField(bool hover)
{
    QImage image = Brand::canvas(630, 46);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hover ? Brand::green : QColor(222, 226, 230), 1));
    painter.setBrush(QColor(247, 248, 250));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 629, 45), 4, 4);
    painter.end();
    return image;
}

QImage browseButton(bool hover)
{
    QImage image = Brand::canvas(96, 46);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Square on the left, where it meets the path field; rounded on the right like the field.
    QPainterPath shape;
    shape.moveTo(0, 1);
    shape.lineTo(91, 1);
    shape.quadTo(95, 1, 95, 5);
    shape.lineTo(95, 41);
    shape.quadTo(95, 45, 91, 45);
    shape.lineTo(0, 45);
    shape.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(hover ? QColor(222, 245, 237) : QColor(236, 239, 242));
    painter.drawPath(shape);
    painter.setPen(QPen(hover ? Brand::green : QColor(222, 226, 230), 1));
    painter.drawLine(QPointF(0.5, 1), QPointF(0.5, 45));
    painter.end();
    return image;
}

QImage windowIcon()
{
    QImage image = Brand::canvas(256, 256);
    QPainter painter(&image);
    Brand::drawLogo(painter, QRectF(8, 8, 240, 240));
    painter.end();
    return image;
}

QImage exitDialogIcon()
{
    QImage image = Brand::canvas(120, 121);
    QPainter painter(&image);
    Brand::drawLogo(painter, QRectF(4, 4.5, 112, 112));
    painter.end();
    return image;
}

} // namespace Pictures
