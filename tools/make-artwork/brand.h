#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>

// The brand's look, shared by every picture the generator draws.
namespace Brand {

extern const QColor green;      // rgb(3, 203, 142): the buttons and bars of the window
extern const QColor lightGreen; // rgb(41, 211, 159): hover and links
extern const QColor darkGreen;  // rgb(31, 157, 117)
extern const QColor ink;        // rgb(51, 51, 51): body text
extern const QColor mutedInk;   // rgb(153, 153, 153)

extern const QString productName;

// Images are drawn at twice the size the window shows them, where the form asks for it.
QImage canvas(int width, int height);

// The window's font family at a pixel size of the picture (already doubled).
QFont font(int pixelSize, int weight = QFont::Normal);

// The mark: a rounded square in the brand green with a white stylised V and speed streaks.
void drawLogo(QPainter &painter, const QRectF &box);

// Text centred on a line, left-aligned where `alignment` says so.
void drawText(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
              const QColor &colour, Qt::Alignment alignment = Qt::AlignCenter);

} // namespace Brand
