#pragma once

class QWidget;

// The forms give font sizes as the "fontSize" property, in points at 96 DPI. Converted once,
// after the form is built, to the point size that keeps the text's pixel size on the
// window's screen: fontSize × 192 / (logical DPI x + logical DPI y), in unsigned arithmetic.
namespace FormFonts {

// Every push button of `window` that carries the property.
void scaleButtons(QWidget *window);
// One more widget of `window` by its own property; nothing when it has none.
void scaleWidget(const QWidget *window, QWidget *widget);

} // namespace FormFonts
