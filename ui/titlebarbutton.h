#pragma once

#include <QPen>
#include <QPushButton>

// A borderless title-bar button that paints only a thin glyph, darker while the pointer is
// over it. Subclasses draw the glyph; hover tracking needs mouse tracking switched on.
class TitleBarButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TitleBarButton(QWidget *parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

    // The pen for the glyph in the current hover state.
    QPen glyphPen() const;

private:
    bool m_hover = false;
};
