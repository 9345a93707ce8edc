#pragma once

#include <QDialog>
#include <QPoint>
#include <QSize>

// What the installer's two small dialogs share: no system frame (the style sheet draws one),
// dragged by a left press anywhere on the surface, held at one size per dialog class, and
// deleted when closed. Carries no object macro, so each dialog's meta-object derives from
// QDialog directly.
class FramelessDialog : public QDialog
{
public:
    // The size a dialog class is held at: taken on the first paint of its first dialog and
    // kept for every later one of that class.
    struct SizeRule {
        QSize size0;
        qreal ratio0 = 0;
        bool deferred = false;
    };

protected:
    FramelessDialog(QWidget *parent, SizeRule &sizeRule);

    // After the form is set up: frameless, deleted on close, fonts scaled for this screen.
    void finishSetup();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyFontSizes();

    SizeRule &m_sizeRule;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
