#pragma once

#include <QList>
#include <QMainWindow>
#include <QSize>

class BorderlessWindow;

// A borderless top-level window without caption, resize border or maximise box. The user
// moves it by pressing on its background or on a registered drag area.
class CFramelessWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CFramelessWindow(QWidget *parent = nullptr);

    // Presses on this widget itself (not on its non-transparent children) move the window.
    void addDragWidget(QWidget *widget);
    // Holds the window at this size, also after it has been moved.
    void setFixedWindowSize(int width, int height);

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    bool isDragArea(const QPoint &windowPos) const;

    QList<QWidget *> m_dragWidgets;
    QSize m_fixedSize{-1, -1};
    BorderlessWindow *m_system;
};
