#include "isolatedenvironment.h"
#include "mainwindow.h"

#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

namespace {

// Every size the window takes, in order.
class SizeRecorder : public QObject
{
public:
    QList<QSize> sizes;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            sizes << static_cast<QResizeEvent *>(event)->size();
        return false;
    }
};

} // namespace

// Moving the window to a screen with another scale factor. Runs on an X server of its own with
// two screens, the second at one and a half times the scale of the first.
class TestScaleFactorChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nudgedOnceThenRestored();

private:
    IsolatedEnvironment m_environment;
};

void TestScaleFactorChange::initTestCase()
{
    QVERIFY(m_environment.isValid());
    const QList<QScreen *> screens = QGuiApplication::screens();
    QCOMPARE(screens.size(), 2);
    QCOMPARE(screens.at(0)->devicePixelRatio(), 1.0);
    QCOMPARE(screens.at(1)->devicePixelRatio(), 1.5);
}

void TestScaleFactorChange::nudgedOnceThenRestored()
{
    const QSize windowSize(670, 440);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowHandle()->devicePixelRatio(), 1.0);
    QCOMPARE(window.size(), windowSize);

    SizeRecorder recorder;
    window.installEventFilter(&recorder);
    window.windowHandle()->setScreen(QGuiApplication::screens().at(1));
    QTRY_COMPARE(window.windowHandle()->devicePixelRatio(), 1.5);
    window.update();

    QTRY_COMPARE(recorder.sizes, (QList<QSize>{QSize(670, 441), windowSize}));
    QCOMPARE(window.minimumSize(), windowSize);
    QCOMPARE(window.maximumSize(), windowSize);

    // Later paints on the same screen leave the size alone.
    window.repaint();
    QCoreApplication::processEvents();
    QCOMPARE(recorder.sizes.size(), 2);
}

// Re-runs itself under an X server with two screens of different scale before Qt starts.
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("VARNOK_TWO_SCREENS")) {
        qputenv("VARNOK_TWO_SCREENS", "1");
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("QT_SCREEN_SCALE_FACTORS", "1;1.5");
        // Without RandR the screens come from Xinerama, one per X screen.
        std::vector<char *> args = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"), const_cast<char *>("-s"),
                                    const_cast<char *>("-extension RANDR +xinerama -screen 0 800x600x24 -screen 1 800x600x24")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        perror("xvfb-run");
        return 1;
    }
    QApplication app(argc, argv);
    TestScaleFactorChange test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scalefactorchange.moc"
