#include "formfonts.h"

#include <QFont>
#include <QPushButton>
#include <QVariant>

namespace FormFonts {

void scaleButtons(QWidget *window)
{
    const QList<QPushButton *> buttons = window->findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        scaleWidget(window, button);
}

void scaleWidget(const QWidget *window, QWidget *widget)
{
    const QVariant fontSize = widget->property("fontSize");
    if (!fontSize.isValid())
        return;
    const unsigned dpiSum = unsigned(window->logicalDpiX() + window->logicalDpiY());
    QFont font = widget->font();
    font.setPointSize(int(fontSize.toUInt() * 192u / dpiSum));
    widget->setFont(font);
}

} // namespace FormFonts
