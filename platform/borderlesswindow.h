#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

// The system side of a borderless top-level window: takes the system caption away, lets a
// press on a drag area move the window, and puts the window back to its fixed size after a
// move. The window itself decides, point by point, what is a drag area.
class BorderlessWindow : public QObject
{
public:
    using DragAreaTest = std::function<bool(const QPoint &windowPos)>;
    using FixedSize = std::function<QSize()>;

    // Created by the window's constructor once its window flags are set; a child of the window.
    BorderlessWindow(QWidget *window, DragAreaTest isDragArea, FixedSize fixedSize);

    // A native message of the window; true when it was answered here and *result holds the answer.
    bool handleNativeEvent(void *message, long *result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreFixedSize();

    QWidget *m_window;
    DragAreaTest m_isDragArea;
    FixedSize m_fixedSize;
    bool m_followingPointer = false;
    QPoint m_pointerOffset;
};
