#include "debugcapture.h"
#include "mainwindow.h"
#include "windowsandbox.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

// The carousel's state after each tick is checked by driving the ticks by hand; the event loop
// does not run between them, so the window's own timer adds none.
class TestCarousel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_registry;
    BannerPorts m_ports;
    std::unique_ptr<WindowSandbox> m_sandbox;
    std::unique_ptr<MainWindow> m_window;

    QPushButton *button(int slot) const { return m_window->findChild<QPushButton *>(QStringLiteral("btn%1").arg(slot + 1)); }
    QProgressBar *bar(int slot) const
    {
        return m_window->findChild<QProgressBar *>(QStringLiteral("progressBarBtn%1").arg(slot + 1));
    }
    QImage shownSlide() const
    {
        const QLabel *carousel = m_window->findChild<QLabel *>(QStringLiteral("labCarousel"));
        return carousel->pixmap(Qt::ReturnByValue).toImage();
    }
    static QImage builtInSlide(int slot) { return QPixmap(QStringLiteral(":/res/images/animate%1.png").arg(slot + 1)).toImage(); }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            QVERIFY(QMetaObject::invokeMethod(m_window.get(), "refreshCarouselState", Qt::DirectConnection));
    }

    void enterInstallingPage() { m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1); }

    // Only `slot` is current: its button disabled; every other button enabled with its bar
    // empty (0, or still the form's reset value below the range for a bar never used).
    void verifyCurrent(int slot)
    {
        for (int other = 0; other < 5; ++other) {
            QCOMPARE(button(other)->isEnabled(), other != slot);
            if (other != slot)
                QVERIFY2(bar(other)->value() <= 0, qPrintable(QString::number(bar(other)->value())));
        }
    }

    void writeBanner(const QByteArray &content)
    {
        QFile file(m_sandbox->tempFile(QStringLiteral("b.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_registry.isValid());
        m_ports = useFixedBannerHosts(m_registry.path());
    }

    void init()
    {
        m_sandbox = std::make_unique<WindowSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_window.reset();
        m_sandbox.reset();
    }

    void notRunningBeforeTheInstallingPage()
    {
        for (int slot = 0; slot < 5; ++slot)
            QVERIFY(button(slot)->isEnabled());
        tick();
        for (int slot = 0; slot < 5; ++slot)
            QVERIFY(bar(slot)->value() <= 0);
    }

    void firstStartShowsTheFirstSlide()
    {
        enterInstallingPage();
        verifyCurrent(0);
        QCOMPARE(bar(0)->value(), 0);
        QCOMPARE(shownSlide(), builtInSlide(0));
        // The window's own timer drives it.
        QTRY_VERIFY(bar(0)->value() > 0);
    }

    void slideLastsTheBarsRange()
    {
        enterInstallingPage();
        tick(400);
        QCOMPARE(bar(0)->value(), 400);
        verifyCurrent(0);
        QCOMPARE(shownSlide(), builtInSlide(0));

        tick();
        verifyCurrent(1);
        QCOMPARE(bar(1)->value(), 0);
        QCOMPARE(shownSlide(), builtInSlide(1));
    }

    void fifthSlideWrapsToTheFirst()
    {
        enterInstallingPage();
        for (int slot = 0; slot < 5; ++slot) {
            verifyCurrent(slot);
            QCOMPARE(shownSlide(), builtInSlide(slot));
            tick(401);
        }
        verifyCurrent(0);
        QCOMPARE(bar(0)->value(), 0);
        QCOMPARE(shownSlide(), builtInSlide(0));
    }

    void clickJumpsToItsSlide()
    {
        enterInstallingPage();
        tick(150);
        QCOMPARE(bar(0)->value(), 150);

        QTest::mouseClick(button(2), Qt::LeftButton);
        QCOMPARE(bar(0)->value(), 0);
        verifyCurrent(2);
        QCOMPARE(bar(2)->value(), 0);
        QCOMPARE(shownSlide(), builtInSlide(2));

        // The current slide's button takes no click.
        tick(10);
        QTest::mouseClick(button(2), Qt::LeftButton);
        QCOMPARE(bar(2)->value(), 10);

        tick(391);
        verifyCurrent(3);
    }

    void returningToTheInstallingPageStartsOver()
    {
        enterInstallingPage();
        QTest::mouseClick(button(3), Qt::LeftButton);
        tick(20);
        auto *pages = m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        pages->setCurrentIndex(0);
        // Leaving the page does not stop it.
        tick(5);
        QCOMPARE(bar(3)->value(), 25);
        pages->setCurrentIndex(1);
        verifyCurrent(0);
        QCOMPARE(shownSlide(), builtInSlide(0));
    }

    // The banner stands in for slot 0 each time the slot comes up, as long as it loads.
    void bannerFillsTheFirstSlotWhileItLoads()
    {
        LocalHttpServer webApi(m_ports.webApi);
        LocalHttpServer pictures(m_ports.picture);
        QVERIFY(webApi.isListening() && pictures.isListening());
        const QByteArray banner = pngPicture(Qt::darkCyan);
        webApi.setResponse(kBannerListPath, {200, R"({"data":[{"title":"西湖","img_url":"/b.png"}]})", "application/json", 0, false});
        pictures.setResponse("/b.png", {200, banner, "image/png", 0, false});
        {
            DebugCapture debug;
            QVERIFY(m_window->fetchTravelBanner());
        }
        const QImage bannerImage = QPixmap(m_sandbox->tempFile(QStringLiteral("b.png"))).toImage();
        QVERIFY(!bannerImage.isNull());

        enterInstallingPage();
        QCOMPARE(shownSlide(), bannerImage);
        tick(401);
        QCOMPARE(shownSlide(), builtInSlide(1));

        writeBanner("no longer a picture");
        tick(4 * 401);
        verifyCurrent(0);
        QCOMPARE(shownSlide(), builtInSlide(0));

        writeBanner(banner);
        QTest::mouseClick(button(4), Qt::LeftButton);
        QCOMPARE(shownSlide(), builtInSlide(4));
        tick(401);
        QCOMPARE(shownSlide(), bannerImage);

        QVERIFY(QFile::remove(m_sandbox->tempFile(QStringLiteral("b.png"))));
        QTest::mouseClick(button(1), Qt::LeftButton);
        QTest::mouseClick(button(0), Qt::LeftButton);
        QCOMPARE(shownSlide(), builtInSlide(0));
    }
};

QTEST_MAIN(TestCarousel)
#include "tst_carousel.moc"
