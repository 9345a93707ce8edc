#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The five carousel themes, each with a simple line glyph: speed, pause, devices, globe, value.
namespace Glyphs {

constexpr int count = 5;

// Draws glyph `index` (0 to 4) in a square box with strokes of the given colour.
void draw(QPainter &painter, int index, const QRectF &box, const QColor &colour);

} // namespace Glyphs
