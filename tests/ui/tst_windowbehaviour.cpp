/*
 * Drives a real main window with mouse events sent to its QWindow and checks the outcome:
 * position, size, pixels on the screen, minimised or closed state. A new window is built and shown
 * before each test, and before each data row, then deleted, so page, position and close count do
 * not carry over. Tests that depend on a page call showPage first, act, and then poll with the
 * QTRY macros, because the X server answers later. The fixed coordinates are relative to the
 * window and hold only for its 670 by 440 layout.
 */
#include "cframelesswindow.h"
#include "formwidget.h"
#include "isolatedenvironment.h"
#include "mainwindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QWindow>
#include <QtTest>

namespace {

// Counts the close events that reach the window's own handler.
class ClosingWindow : public MainWindow
{
public:
    int closeEvents = 0;

protected:
    // Counts before handing the event on, so a close that the base refuses is counted too.
    void closeEvent(QCloseEvent *event) override
    {
        ++closeEvents;
        MainWindow::closeEvent(event);
    }
};

// Both the window and each page inside it are expected to have this size.
const QSize kWindowSize(670, 440);
const QPoint kWindowPosition(100, 100);

} // namespace

// The installer window as a real window on an X server (no window manager: the window moves
// itself when dragged).
class TestWindowBehaviour : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dragging_data();
    void dragging();
    void fixedSizeRestoredAfterMove();
    void sizeHeldOnPaint();
    void titleBarGlyphsDarkenOnHover_data();
    void titleBarGlyphsDarkenOnHover();
    void minimiseButtonMinimises();
    void closeButtonGoesThroughCloseEvent();
    void screenshotOfEachPage();

private:
    // Looks in the current m_window, so it can be used only between init() and cleanup(). The
    // default type is enough for geometry; showPage asks for the tab widget by its own type.
    template <typename T = QWidget>
    T *widget(const char *name) const
    {
        return formWidget<T>(m_window, name);
    }
    void showPage(int index);
    QColor screenPixel(const QPoint &windowPos) const;

    // Built with the test object, so it is in place before init() makes the first window and
    // outlives them all.
    IsolatedEnvironment m_environment;
    ClosingWindow *m_window = nullptr;
};

void TestWindowBehaviour::initTestCase()
{
    QVERIFY(m_environment.isValid());
    // A failure in initTestCase keeps QtTest from running the tests, so under another platform
    // plugin none of them starts.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestWindowBehaviour::init()
{
    m_window = new ClosingWindow;
    m_window->move(kWindowPosition);
    m_window->show();
    // Mouse events and screen grabs need a window that is already on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestWindowBehaviour::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

// A check that fails in here returns only from this helper: the calling test is marked as failed
// but goes on.
void TestWindowBehaviour::showPage(int index)
{
    auto *tabs = widget<QTabWidget>("tabWidget");
    tabs->setCurrentIndex(index);
    QTRY_VERIFY(tabs->currentWidget()->isVisible());
    QTRY_COMPARE(tabs->currentWidget()->size(), kWindowSize);
}

QColor TestWindowBehaviour::screenPixel(const QPoint &windowPos) const
{
    // Reads the pixel from the screen, not from a new rendering of the widget, so it shows what
    // has really been painted. The position is relative to the window.
    const QImage pixel = m_window->screen()->grabWindow(m_window->winId(), windowPos.x(), windowPos.y(), 1, 1).toImage();
    return pixel.pixelColor(0, 0);
}

void TestWindowBehaviour::dragging_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<bool>("moves");

    QTest::newRow("welcome page background") << 0 << QPoint(335, 250) << true;
    QTest::newRow("heading label") << 0 << QPoint(40, 22) << true;
    QTest::newRow("installing page carousel label") << 1 << QPoint(300, 120) << true;
    QTest::newRow("installing page progress text label") << 1 << QPoint(100, 352) << true;
    QTest::newRow("installing page progress bar") << 1 << QPoint(335, 376) << true;
    QTest::newRow("finished page background") << 2 << QPoint(100, 200) << true;
    // From here on the press lands on controls or on the inner page and the window must stay put.
    // Even a label there does not drag, unlike the labels in the rows above.
    QTest::newRow("install button") << 0 << QPoint(585, 399) << false;
    QTest::newRow("browse button") << 0 << QPoint(600, 334) << false;
    QTest::newRow("start-with-computer check box") << 0 << QPoint(27, 384) << false;
    QTest::newRow("agreement check box") << 0 << QPoint(27, 412) << false;
    QTest::newRow("path field") << 0 << QPoint(100, 335) << false;
    QTest::newRow("empty spot of the inner page") << 0 << QPoint(450, 432) << false;
    QTest::newRow("label over the inner page") << 0 << QPoint(45, 380) << false;
    QTest::newRow("finished button") << 2 << QPoint(345, 345) << false;
}

void TestWindowBehaviour::dragging()
{
    QFETCH(int, page);
    QFETCH(QPoint, pressAt);
    QFETCH(bool, moves);

    showPage(page);
    QWindow *handle = m_window->windowHandle();
    const QPoint start = m_window->pos();
    // Kept in global coordinates because the window may move under the pointer during the drag.
    const QPoint pressGlobal = m_window->mapToGlobal(pressAt);
    // Far enough that a release on a button lands outside it, so no click follows.
    const QPoint delta(160, 70);

    QTest::mousePress(handle, Qt::LeftButton, {}, pressAt);
    // The offsets are (40, 18), (80, 35), (120, 53) and (160, 70), as dividing a QPoint rounds.
    // Each is mapped back through the window's current position: if the window has followed, the
    // local point is pressAt again; if not, it moves away from it.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(handle, handle->mapFromGlobal(pressGlobal + delta * step / 4));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(pressGlobal + delta));

    const QPoint expected = moves ? start + delta : start;
    // A drag that moves takes the window from (100, 100) to (260, 170). The widget's own position
    // and the platform window's are compared separately, since one can lag behind the other.
    QTRY_COMPARE(m_window->pos(), expected);
    QTRY_COMPARE(handle->framePosition(), expected);
    QCOMPARE(m_window->size(), kWindowSize);
}

void TestWindowBehaviour::fixedSizeRestoredAfterMove()
{
    // The bare base, without the main window's paint rule: only the move puts the size back.
    CFramelessWindow frame;
    frame.setFixedWindowSize(300, 200);
    frame.move(kWindowPosition);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    // Calls QWidget's setter, which changes the limits but not the size given to
    // setFixedWindowSize. The checks below show that 350 by 250 stays until something moves the
    // frame.
    frame.setFixedSize(350, 250);
    QTRY_COMPARE(frame.windowHandle()->size(), QSize(350, 250));
    QCOMPARE(frame.size(), QSize(350, 250));

    // The target must differ from the present position, or no move event would come.
    frame.move(kWindowPosition + QPoint(30, 20));
    QTRY_COMPARE(frame.size(), QSize(300, 200));
}

void TestWindowBehaviour::sizeHeldOnPaint()
{
    QCOMPARE(m_window->size(), kWindowSize);
    // The first forced size is undone by a timer, later ones at the next paint.
    for (const QSize forced : {QSize(700, 500), QSize(640, 400)}) {
        m_window->setFixedSize(forced);
        QTRY_COMPARE(m_window->size(), kWindowSize);
        // setFixedSize also sets the minimum and maximum, so both limits have to come back along
        // with the size.
        QCOMPARE(m_window->minimumSize(), kWindowSize);
        QCOMPARE(m_window->maximumSize(), kWindowSize);
    }
}

void TestWindowBehaviour::titleBarGlyphsDarkenOnHover_data()
{
    QTest::addColumn<QString>("button");

    QTest::newRow("close cross") << "btnClose";
    QTest::newRow("minimise bar") << "btnMinimize";
}

void TestWindowBehaviour::titleBarGlyphsDarkenOnHover()
{
    QFETCH(QString, button);

    // Compared exactly, so the sampled pixel must not be a blended one at a glyph's edge.
    const QColor light(168, 169, 170);
    const QColor dark(61, 61, 61);
    QWidget *glyphButton = m_window->findChild<QWidget *>(button);
    QVERIFY(glyphButton);
    QCOMPARE(glyphButton->size(), QSize(18, 18));
    // Both glyphs cover this pixel fully: the crossing of the cross, the middle of the bar.
    const QPoint glyphPixel = glyphButton->mapTo(m_window, QPoint(8, 8));
    QWindow *handle = m_window->windowHandle();

    // Waiting for the light colour first shows that the later dark one comes from the hover.
    QTRY_COMPARE(screenPixel(glyphPixel), light);
    QTest::mouseMove(handle, glyphButton->mapTo(m_window, QPoint(4, 12)));
    QTest::mouseMove(handle, glyphButton->mapTo(m_window, QPoint(9, 12)));
    QTRY_COMPARE(screenPixel(glyphPixel), dark);
    QTest::mouseMove(handle, QPoint(335, 200));
    QTRY_COMPARE(screenPixel(glyphPixel), light);
}

void TestWindowBehaviour::minimiseButtonMinimises()
{
    QVERIFY(!m_window->isMinimized());
    // geometry() is relative to the button's parent, so its centre serves as a window position
    // only while the parent's origin is the window's.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, widget("btnMinimize")->geometry().center());
    QTRY_VERIFY(m_window->isMinimized());
    QCOMPARE(m_window->closeEvents, 0);
}

void TestWindowBehaviour::closeButtonGoesThroughCloseEvent()
{
    // The finished page closes without a confirmation.
    showPage(2);
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, widget("btnClose")->geometry().center());
    QTRY_VERIFY(!m_window->isVisible());
    // Exactly one: hiding without a close event would leave 0. The window is still read here and
    // deleted in cleanup(), so closing must not delete it.
    QCOMPARE(m_window->closeEvents, 1);
}

void TestWindowBehaviour::screenshotOfEachPage()
{
    const QDir shots(QStringLiteral(VARNOK_BINARY_DIR "/screenshots"));
    QVERIFY(shots.mkpath(QStringLiteral(".")));
    // Called by name, so a renamed slot or a changed parameter makes this return false. It runs
    // before the loop so that the progress is already set when the pages are grabbed.
    QVERIFY(QMetaObject::invokeMethod(m_window, "onDisplayProgress", Q_ARG(int, 42)));

    for (int page = 0; page < 3; ++page) {
        showPage(page);
        // Paints at once instead of waiting for the event loop, so the grab that follows has the
        // page's content.
        m_window->repaint();
        const QImage shot = m_window->screen()->grabWindow(m_window->winId()).toImage();
        QCOMPARE(shot.size(), kWindowSize);
        // A page that did not paint would be one flat colour.
        QVERIFY(shot.pixelColor(335, 420) != shot.pixelColor(20, 20) || shot.pixelColor(335, 150) != shot.pixelColor(20, 20));
        const QString path = shots.filePath(QStringLiteral("installer-page%1.png").arg(page + 1));
        QVERIFY2(shot.save(path), qPrintable(path));
    }
}

QTEST_MAIN(TestWindowBehaviour)
#include "tst_windowbehaviour.moc"
