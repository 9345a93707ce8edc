#include "glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace Glyphs {

namespace {

// Each glyph is drawn on a 100 × 100 grid.
void lightning(QPainter &p)
{
    QPainterPath bolt;
    bolt.moveTo(58, 8);
    bolt.lineTo(22, 56);
    bolt.lineTo(48, 56);
    bolt.lineTo(40, 92);
    bolt.lineTo(78, 40);
    bolt.lineTo(52, 40);
    bolt.closeSubpath();
    p.drawPath(bolt);
}

void pauseClock(QPainter &p)
{
    p.drawEllipse(QRectF(12, 12, 76, 76));
    p.drawLine(QLineF(41, 34, 41, 66));
    p.drawLine(QLineF(59, 34, 59, 66));
}

void devices(QPainter &p)
{
    p.drawRoundedRect(QRectF(8, 18, 64, 44), 4, 4);
    p.drawLine(QLineF(30, 76, 50, 76));
    p.drawLine(QLineF(40, 62, 40, 76));
    p.drawRoundedRect(QRectF(66, 38, 26, 46), 5, 5);
    p.drawLine(QLineF(76, 76, 82, 76));
}

void globe(QPainter &p)
{
    p.drawEllipse(QRectF(10, 10, 80, 80));
    p.drawEllipse(QRectF(32, 10, 36, 80));
    p.drawLine(QLineF(10, 50, 90, 50));
    p.drawLine(QLineF(17, 30, 83, 30));
    p.drawLine(QLineF(17, 70, 83, 70));
}

void diamond(QPainter &p)
{
    QPainterPath gem;
    gem.moveTo(26, 18);
    gem.lineTo(74, 18);
    gem.lineTo(92, 40);
    gem.lineTo(50, 88);
    gem.lineTo(8, 40);
    gem.closeSubpath();
    p.drawPath(gem);
    p.drawLine(QLineF(8, 40, 92, 40));
    p.drawLine(QLineF(38, 18, 32, 40));
    p.drawLine(QLineF(62, 18, 68, 40));
    p.drawLine(QLineF(32, 40, 50, 88));
    p.drawLine(QLineF(68, 40, 50, 88));
}

} // namespace

void draw(QPainter &painter, int index, const QRectF &box, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 100.0, box.height() / 100.0);
    QPen pen(colour, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (index) {
    case 0: lightning(painter); break;
    case 1: pauseClock(painter); break;
    case 2: devices(painter); break;
    case 3: globe(painter); break;
    default: diamond(painter); break;
    }
    painter.restore();
}

} // namespace Glyphs
