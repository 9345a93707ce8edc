#include "brand.h"

#include <QPainter>

namespace Brand {

const QColor green(3, 203, 142);
const QColor lightGreen(41, 211, 159);
const QColor darkGreen(31, 157, 117);
const QColor ink(51, 51, 51);
const QColor mutedInk(153, 153, 153);

const QString productName = QStringLiteral("瓦诺加速器");

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QFont font(int pixelSize, int weight)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void drawLogo(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 100.0, box.height() / 100.0);

    QLinearGradient fill(0, 0, 100, 100);
    fill.setColorAt(0, lightGreen);
    fill.setColorAt(1, darkGreen);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, 100, 100), 24, 24);

    QPainterPath v;
    v.moveTo(22, 26);
    v.lineTo(38, 26);
    v.lineTo(52, 62);
    v.lineTo(68, 26);
    v.lineTo(82, 26);
    v.lineTo(58, 78);
    v.lineTo(46, 78);
    v.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(v);

    painter.setBrush(QColor(255, 255, 255, 150));
    painter.drawRoundedRect(QRectF(10, 38, 16, 5), 2.5, 2.5);
    painter.drawRoundedRect(QRectF(14, 50, 14, 5), 2.5, 2.5);
    painter.restore();
}

void drawText(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
              const QColor &colour, Qt::Alignment alignment)
{
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(box, int(alignment), text);
    painter.restore();
}

} // namespace Brand
