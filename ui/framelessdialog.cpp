#include "framelessdialog.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

FramelessDialog::FramelessDialog(QWidget *parent, SizeRule &sizeRule)
    : QDialog(parent)
    , m_sizeRule(sizeRule)
{
}

void FramelessDialog::finishSetup()
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    applyFontSizes();
}

// The forms give button sizes in points at 96 DPI; scale them so the text keeps its pixel size.
void FramelessDialog::applyFontSizes()
{
    const unsigned dpiSum = unsigned(logicalDpiX() + logicalDpiY());
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        const QVariant fontSize = button->property("fontSize");
        if (!fontSize.isValid())
            continue;
        QFont font = button->font();
        font.setPointSize(int(fontSize.toUInt() * 192u / dpiSum));
        button->setFont(font);
    }
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPos() - pos();
    }
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_dragOffset);
        m_dragOffset = event->globalPos() - pos();
    }
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void FramelessDialog::paintEvent(QPaintEvent *event)
{
    QWindow *handle = windowHandle();
    const qreal ratio = handle ? handle->devicePixelRatio() : devicePixelRatioF();
    SizeRule &rule = m_sizeRule;
    if (!rule.size0.isValid()) {
        rule.size0 = size();
        rule.ratio0 = ratio;
    }

    if (size() != rule.size0) {
        if (!rule.deferred) {
            QTimer::singleShot(10, Qt::PreciseTimer, this, [this, &rule] { setFixedSize(rule.size0); });
            rule.deferred = true;
        } else {
            setFixedSize(rule.size0);
        }
    }
    // A new scale factor: a one-pixel nudge makes the system lay the dialog out again; the
    // next paint finds the odd size and puts size0 back.
    if (ratio != rule.ratio0) {
        setFixedSize(rule.size0.width(), rule.size0.height() + 1);
        rule.ratio0 = ratio;
    }
    QDialog::paintEvent(event);
}
