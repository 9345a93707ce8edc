// The borderless window's system side on a real Windows window: the style it leaves, and its
// answers to the messages the system sends, through the window's own message handling. Run
// once as it is and once at a scale factor of 1.5, where device pixels are not the window's.
#include "borderlesswindow.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <QtTest>

#include <windows.h>

namespace {

const QSize kFixed(300, 200);

class FramelessProbe : public QWidget
{
public:
    FramelessProbe()
    {
        setWindowFlag(Qt::Window, true);
        setWindowFlag(Qt::FramelessWindowHint, true);
        setWindowFlag(Qt::WindowSystemMenuHint, true);
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        button = new QPushButton(QStringLiteral("control"), this);
        button->setGeometry(100, 100, 80, 30);
        system = new BorderlessWindow(
            this, [this](const QPoint &pos) { return childAt(pos) == nullptr; }, [] { return kFixed; });
        setFixedSize(kFixed);
    }

    HWND handle() const { return reinterpret_cast<HWND>(winId()); }

    QPushButton *button;
    BorderlessWindow *system;

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override
    {
        return system->handleNativeEvent(message, result) || QWidget::nativeEvent(eventType, message, result);
    }
};

LPARAM screenPoint(int x, int y)
{
    return LPARAM(MAKELONG(WORD(short(x)), WORD(short(y))));
}

} // namespace

class WinBorderlessWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void noCaptionNoMaximiseBox()
    {
        FramelessProbe window;
        const LONG style = GetWindowLongW(window.handle(), GWL_STYLE);
        QCOMPARE(style & LONG(WS_CAPTION), LONG(0));
        QCOMPARE(style & LONG(WS_MAXIMIZEBOX), LONG(0));
    }

    void hitTest_data()
    {
        QTest::addColumn<QPoint>("windowPos");
        QTest::addColumn<QPoint>("inWindow");
        QTest::addColumn<bool>("caption");
        QTest::newRow("background") << QPoint(200, 150) << QPoint(20, 20) << true;
        QTest::newRow("control") << QPoint(200, 150) << QPoint(120, 110) << false;
        QTest::newRow("background, left of and above the origin") << QPoint(-260, -180) << QPoint(20, 20) << true;
        QTest::newRow("control, left of and above the origin") << QPoint(-260, -180) << QPoint(120, 110) << false;
    }

    // Sent the way the system sends it, so the window's own message handling is what answers.
    void hitTest()
    {
        QFETCH(QPoint, windowPos);
        QFETCH(QPoint, inWindow);
        QFETCH(bool, caption);
        FramelessProbe window;
        window.move(windowPos);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The message carries device pixels; one more than the point's own still lies in it.
        const qreal ratio = window.devicePixelRatioF();
        QCOMPARE(ratio, qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0);
        const QPoint screen = window.mapToGlobal(inWindow);
        const LRESULT answer = SendMessageW(window.handle(), WM_NCHITTEST, 0,
                                            screenPoint(qRound(screen.x() * ratio) + 1, qRound(screen.y() * ratio) + 1));
        QCOMPARE(answer == HTCAPTION, caption);
        QCOMPARE(answer == HTCLIENT, !caption);
    }

    void moveRestoresTheFixedSize()
    {
        FramelessProbe window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SetWindowPos(window.handle(), nullptr, 0, 0, 480, 330, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        QTRY_VERIFY(window.size() != kFixed);
        SetWindowPos(window.handle(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        QTRY_COMPARE(window.size(), kFixed);
    }

    // The window goes to the suggested place one pixel wider, so that the system lays it out
    // again; the next move puts the fixed size back.
    void dpiChangeTakesTheSuggestedPlace()
    {
        FramelessProbe window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RECT suggested{150, 120, 150 + 450, 120 + 300};
        MSG message{window.handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested), 0, {}};
        long result = 0;
        QVERIFY(!window.system->handleNativeEvent(&message, &result));
        RECT placed{};
        GetWindowRect(window.handle(), &placed);
        QCOMPARE(QRect(placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top), QRect(150, 120, 451, 300));
        SetWindowPos(window.handle(), nullptr, 60, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        QTRY_COMPARE(window.size(), kFixed);
    }
};

// Wine does not hand QT_SCALE_FACTOR over to a Windows program, so the run names the scale in
// a variable of its own.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("VARNOK_TEST_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", qgetenv("VARNOK_TEST_SCALE_FACTOR"));
    QApplication app(argc, argv);
    WinBorderlessWindowTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_winborderlesswindow.moc"
