#pragma once

#include <QSize>

class QWidget;

// Holds a window at the size of the first paint it saw, and when the screen's scale factor
// changes nudges it by one pixel of height so the system lays it out again. One hold serves
// every window that shares it, so a hold that lives as long as the process keeps the first
// size for all later windows too.
class SizeHold
{
public:
    // Called from the window's paint event, before the window paints.
    void onPaint(QWidget *window);

private:
    QSize m_size;
    qreal m_ratio = 0;
    bool m_deferred = false;
};
