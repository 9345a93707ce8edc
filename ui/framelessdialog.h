#pragma once

#include "sizehold.h"

#include <QDialog>
#include <QPoint>

// What the installer's two small dialogs share: no system frame (the style sheet draws one),
// dragged by a left press anywhere on the surface, held at one size per dialog class, and
// deleted when closed. Carries no object macro, so each dialog's meta-object derives from
// QDialog directly.
class FramelessDialog : public QDialog
{
protected:
    // `sizeHold`: one per dialog class, alive as long as the process, so every dialog of the
    // class is held at the size its first one was painted at.
    FramelessDialog(QWidget *parent, SizeHold &sizeHold);

    // After the form is set up: frameless, deleted on close, fonts scaled for this screen.
    void finishSetup();

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    SizeHold &m_sizeHold;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
