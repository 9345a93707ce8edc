/*
 * Runs the window's banner fetch against two local HTTP servers, one answering for the list and
 * one for the picture. A test sets the canned responses and plants its files first, then calls the
 * fetch on a new window and checks what it left behind: the result, the debug lines, the button
 * caption, the first slide and the files on disk. The ports are fixed once for the whole run,
 * while the sandbox and both servers are rebuilt for each data row, so files and request counts do
 * not carry over.
 */
#include "debugcapture.h"
#include "mainwindow.h"
#include "windowsandbox.h"

#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

// Lets a CannedResponse be stored in a QVariant, which addColumn and QFETCH rely on. It has to
// stand outside any namespace and before the first use as a column type.
Q_DECLARE_METATYPE(CannedResponse)

namespace {

// The caption btn1 is expected to keep when the fetch fails or finds no usable entry.
const QString kFormCaption = QStringLiteral("专线加速");

// A delay holds the answer back; the rows pass 2000 ms to make the fetch give up first.
CannedResponse json(const QByteArray &body, int delayMs = 0)
{
    return {200, body, "application/json", delayMs, false};
}

CannedResponse picture(const QByteArray &body, int delayMs = 0)
{
    return {200, body, "image/png", delayMs, false};
}

// Both values are pasted in without JSON escaping, so a raw quote or backslash would spoil the
// body. The rows write a backslash as %5C, which passes through unchanged.
QByteArray listWith(const QByteArray &title, const QByteArray &imageUrl)
{
    return R"({"code":0,"data":[{"title":")" + title + R"(","img_url":")" + imageUrl + R"("}]})";
}

// Every file and link below `folder`, with its content, so a test sees any write.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden brings in dot files and System brings in links whose target is missing; without them
    // such entries would escape the comparison. Links to directories are listed but not entered,
    // as FollowSymlinks is not set.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // A link is recorded by its target instead of the content behind it, so swapping a link
        // for a file with equal content still shows as a difference.
        QByteArray content = info.isSymLink() ? "link to " + info.symLinkTarget().toUtf8() : QByteArray("dir");
        if (!info.isSymLink() && info.isFile()) {
            QFile file(path);
            // An unreadable file still gets an entry, so its presence is noticed.
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        }
        // Keys are relative to the folder given: the same file is "b.png" in a snapshot of the
        // temporary directory and "tmp/b.png" in one of the sandbox root.
        files.insert(QDir(folder).relativeFilePath(path), content);
    }
    return files;
}

// Gives a null image when the label is missing or holds no pixmap.
QImage shownSlide(MainWindow &window)
{
    const QLabel *carousel = window.findChild<QLabel *>(QStringLiteral("labCarousel"));
    return carousel ? carousel->pixmap(Qt::ReturnByValue).toImage() : QImage();
}

// Loading through QPixmap puts the expected picture through the same conversion as the label's
// pixmap, so that the two images can be compared directly.
QImage pictureOf(const QString &path)
{
    return QPixmap(path).toImage();
}

// A PNG of a few kilobytes that declares 20000 × 20000 pixels: one bit each in the file,
// 1.6 GB once decoded for the screen.
QByteArray bombPicture()
{
    // The raw bits come to 50 MB (20000 × 20000 / 8). They compress to very little because they
    // are all equal, and fill() is what makes them so: a new QImage starts uninitialised.
    QImage image(20000, 20000, QImage::Format_Mono);
    image.fill(0);
    return pngOf(image);
}

// The most this process has had resident since the last reset, in kibibytes.
long peakResidentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go because files under /proc report a size of zero, which makes end-of-file
    // checks unreliable.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "VmHWM:     5120 kB", mid(6) drops the label, trimmed() the padding, and the first
        // word left gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    // Minus one stands for a failed reading; the bomb test requires both peaks to be above zero,
    // so it cannot pass on one.
    return -1;
}

// Writing 5 makes the kernel lower the recorded peak to what is resident now, not to zero. Two
// peaks are therefore only comparable when both runs start from a similar state.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

class TestTravelBanner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_registry;
    BannerPorts m_ports;
    // Held by pointer so that init() can build new ones for each row and cleanup() can take them
    // down in a chosen order.
    std::unique_ptr<WindowSandbox> m_sandbox;
    std::unique_ptr<LocalHttpServer> m_webApi;
    std::unique_ptr<LocalHttpServer> m_pictures;

    // The address expected in the first debug line. Its path and query must stay in step with the
    // request target checked in outcomes().
    QString listUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1/tools/banner/list/city?group=install_travel_image2&geoip_aware=1").arg(m_ports.webApi);
    }
    // Adds nothing between host and path, so an empty argument gives the bare host, which is what
    // %P becomes.
    QString pictureUrl(const QString &imageUrl) const { return QStringLiteral("http://127.0.0.1:%1").arg(m_ports.picture) + imageUrl; }

    // Runs the fetch on a fresh window and returns its result with the debug lines it wrote.
    bool fetch(MainWindow &window, QStringList &lines)
    {
        // The capture ends with this function, so messages from later steps, such as switching
        // tabs, are not among the lines.
        DebugCapture debug;
        const bool result = window.fetchTravelBanner();
        lines = debug.lines();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_registry.isValid());
        // Has to come before the first init(), which opens its servers on these ports.
        m_ports = useFixedBannerHosts(m_registry.path());
        QVERIFY(m_ports.webApi && m_ports.picture);
    }

    // QTest calls this before each data row, not just once per test function.
    void init()
    {
        m_sandbox = std::make_unique<WindowSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_webApi = std::make_unique<LocalHttpServer>(m_ports.webApi);
        m_pictures = std::make_unique<LocalHttpServer>(m_ports.picture);
        QVERIFY(m_webApi->isListening() && m_pictures->isListening());
    }

    // The window is a local of the test function, so it is already gone when the servers and the
    // sandbox go.
    void cleanup()
    {
        m_pictures.reset();
        m_webApi.reset();
        m_sandbox.reset();
    }

    void outcomes_data()
    {
        QTest::addColumn<CannedResponse>("list");
        QTest::addColumn<CannedResponse>("image");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("lines"); // after "travel url:"; %P stands for the picture host, %T for the temporary directory
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("writtenFile");

        const QByteArray okList = listWith("西湖", "/travel/b.png");
        // The two lines logged once an entry has been picked. Rows that fail at the picture stage
        // append their error to them.
        const QStringList bannerLines{QStringLiteral("image url: %P/travel/b.png"), QStringLiteral("image path: %T/b.png")};
        const CannedResponse goodPicture = picture(pngPicture(Qt::red));

        QTest::newRow("list error status") << CannedResponse{500, "down", "text/plain", 0, false} << goodPicture << false
                                           << QStringList{QStringLiteral("Error transferring %L - server replied: Internal Server Error")}
                                           << kFormCaption << QString();
        QTest::newRow("list answered after two seconds") << json(okList, 2000) << goodPicture << false
                                                         << QStringList{QStringLiteral("Request Timeout")} << kFormCaption << QString();
        QTest::newRow("list not JSON") << json("<html>busy</html>") << goodPicture << false
                                       << QStringList{QStringLiteral("json error: %1").arg(int(QJsonParseError::IllegalValue))}
                                       << kFormCaption << QString();
        // This parses as JSON, so it gets past the parse error and is caught by the check for an
        // object at the top level.
        QTest::newRow("list not an object") << json(R"([{"data":[]}])") << goodPicture << false
                                            << QStringList{QStringLiteral("json error: not object")} << kFormCaption << QString();
        // Nothing to show counts as success: the result is true, with no further debug line, no
        // file and the caption unchanged.
        QTest::newRow("no data") << json(R"({"code":0})") << goodPicture << true << QStringList() << kFormCaption << QString();
        QTest::newRow("data without an object") << json(R"({"data":["a",1]})") << goodPicture << true << QStringList() << kFormCaption
                                                << QString();
        // The string is skipped and the first object wins; the second object's title and picture
        // must leave no trace.
        QTest::newRow("first object after a string")
            << json(R"({"data":["skip",{"title":"西湖","img_url":"/travel/b.png"},{"title":"x","img_url":"/c.png"}]})") << goodPicture
            << true << bannerLines << QStringLiteral("西湖") << QStringLiteral("b.png");
        // The entry had a title, yet the old caption is expected: the title is applied only when
        // the picture has come through.
        QTest::newRow("picture error status") << json(okList) << CannedResponse{404, "gone", "text/plain", 0, false} << false
                                              << bannerLines + QStringList{QStringLiteral("Error transferring %P/travel/b.png - server replied: Not Found")}
                                              << kFormCaption << QString();
        QTest::newRow("picture answered after two seconds") << json(okList) << picture(pngPicture(Qt::red), 2000) << false
                                                            << bannerLines + QStringList{QStringLiteral("Request Timeout")} << kFormCaption
                                                            << QString();
        // The name is what follows the last slash. Here that is nothing, so the path is the
        // temporary directory itself, which cannot be opened as a file.
        QTest::newRow("picture path cannot be opened: empty file name")
            << json(listWith("西湖", "/travel/")) << goodPicture << false
            << QStringList{QStringLiteral("image url: %P/travel/"), QStringLiteral("image path: %T/"), QStringLiteral("file open failed")}
            << kFormCaption << QString();
        QTest::newRow("no img_url: the picture host itself, no file name")
            << json(R"({"data":[{"title":"西湖"}]})") << goodPicture << false
            << QStringList{QStringLiteral("image url: %P"), QStringLiteral("image path: %T/"), QStringLiteral("file open failed")}
            << kFormCaption << QString();
        QTest::newRow("picture written") << json(okList) << goodPicture << true << bannerLines << QStringLiteral("西湖")
                                         << QStringLiteral("b.png");
        QTest::newRow("empty title still replaces the caption") << json(listWith("", "/travel/b.png")) << goodPicture << true
                                                                << bannerLines << QString() << QStringLiteral("b.png");
        // A number is not converted to "7"; it reads as an empty string, and that still replaces
        // the caption.
        QTest::newRow("title that is not a string reads as empty")
            << json(R"({"data":[{"title":7,"img_url":"/travel/b.png"}]})") << goodPicture << true << bannerLines << QString()
            << QStringLiteral("b.png");
    }

    void outcomes()
    {
        QFETCH(CannedResponse, list);
        QFETCH(CannedResponse, image);
        QFETCH(bool, result);
        QFETCH(QStringList, lines);
        QFETCH(QString, caption);
        QFETCH(QString, writtenFile);
        // The list is tied to one path, while the picture is a fallback for whatever path is
        // asked, so rows can vary img_url without registering it.
        m_webApi->setResponse(kBannerListPath, list);
        m_pictures->setFallbackResponse(image);

        MainWindow window;
        QStringList debugLines;
        QCOMPARE(fetch(window, debugLines), result);

        QStringList expected{QStringLiteral("travel url: ") + listUrl()};
        for (QString line : qAsConst(lines))
            expected << line.replace(QStringLiteral("%P"), pictureUrl(QString()))
                            .replace(QStringLiteral("%T"), m_sandbox->tempDir())
                            .replace(QStringLiteral("%L"), listUrl());
        QCOMPARE(debugLines, expected);
        QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("btn1"))->text(), caption);

        const QMap<QString, QByteArray> temp = snapshot(m_sandbox->tempDir());
        // No expected file means an entirely empty directory, so a partly written or temporary
        // file fails the row too.
        if (writtenFile.isEmpty()) {
            QVERIFY(temp.isEmpty());
        } else {
            QCOMPARE(temp.keys(), QStringList{writtenFile});
            QCOMPARE(temp.value(writtenFile), image.body);
        }
        // Exactly one request: a failed or timed-out list must not be asked for again.
        QCOMPARE(m_webApi->requests().size(), 1);
        QCOMPARE(m_webApi->requests().first().method, QByteArray("GET"));
        QCOMPARE(m_webApi->requests().first().target, QByteArray("/tools/banner/list/city?group=install_travel_image2&geoip_aware=1"));
        // The server notices the dropped connection some time after the fetch has returned, so the
        // count is polled instead of read once.
        if (list.delayMs > 0)
            QTRY_COMPARE(m_webApi->abandonedCount(), 1);
        if (image.delayMs > 0)
            QTRY_COMPARE(m_pictures->abandonedCount(), 1);
    }

    // A picture that failed clears the path, so slot 0 shows its built-in slide; one that timed
    // out keeps it, so a picture an earlier run left there is shown.
    void failedPictureAndTheFirstSlide_data()
    {
        QTest::addColumn<CannedResponse>("image");
        QTest::addColumn<QByteArray>("earlierPicture");
        QTest::addColumn<bool>("earlierPictureShown");
        QTest::newRow("picture error clears the path") << CannedResponse{500, "", "text/plain", 0, false}
                                                       << pngPicture(Qt::green) << false;
        // The late picture is blue and the earlier one green, so the slide tells which of the two
        // was used.
        QTest::newRow("picture time-out keeps the path") << picture(pngPicture(Qt::blue), 2000) << pngPicture(Qt::green) << true;
        // The path is kept here as well, but the file behind it is over the size limit, so the
        // built-in slide is expected.
        QTest::newRow("time-out, and the earlier picture far too large")
            << picture(pngPicture(Qt::blue), 2000) << bombPicture() << false;
    }

    void failedPictureAndTheFirstSlide()
    {
        QFETCH(CannedResponse, image);
        QFETCH(QByteArray, earlierPicture);
        QFETCH(bool, earlierPictureShown);
        // Planted under the name the fetch will derive from "/travel/b.png", and closed before the
        // window exists so that the bytes are on disk.
        QFile earlier(m_sandbox->tempFile(QStringLiteral("b.png")));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(earlierPicture);
        earlier.close();
        m_webApi->setResponse(kBannerListPath, json(listWith("西湖", "/travel/b.png")));
        m_pictures->setFallbackResponse(image);

        MainWindow window;
        QStringList debugLines;
        QVERIFY(!fetch(window, debugLines));
        window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
        const QString expected = earlierPictureShown ? earlier.fileName() : QStringLiteral(":/res/images/animate1.png");
        QCOMPARE(shownSlide(window), pictureOf(expected));
    }

    // The file name comes from the web API. Whatever it holds, the picture lands directly in
    // the temporary directory or nowhere, and nothing outside it changes.
    void pictureNameStaysInTheTemporaryDirectory_data()
    {
        QTest::addColumn<QByteArray>("imageUrl");
        QTest::addColumn<QString>("writtenFile");
        // Decodes to "..", which names a directory, so there is no file to write.
        QTest::newRow("dot dot") << QByteArray("/travel/%2E%2E") << QString();
        QTest::newRow("dot") << QByteArray("/travel/%2E") << QString();
        QTest::newRow("only a backslash") << QByteArray("/travel/%5C") << QString();
        // A decoded backslash separates like a slash: "x\.." leaves "..", which is refused like
        // the plain case.
        QTest::newRow("dot dot after a backslash") << QByteArray("/travel/x%5C..") << QString();
        QTest::newRow("ends in a slash") << QByteArray("/travel/") << QString();
        QTest::newRow("backslashes climbing up keep the last part") << QByteArray("/travel/..%5C..%5Coutside%5Cevil.png")
                                                                      << QStringLiteral("evil.png");
        // Decodes to "a/../../outside/evil.png". Only "evil.png" is kept, so the file lands in the
        // temporary directory.
        QTest::newRow("encoded slashes climbing up keep the last part") << QByteArray("/travel/a%2F..%2F..%2Foutside%2Fevil.png")
                                                                          << QStringLiteral("evil.png");
        QTest::newRow("plain name") << QByteArray("/travel/b.png") << QStringLiteral("b.png");
    }

    void pictureNameStaysInTheTemporaryDirectory()
    {
        QFETCH(QByteArray, imageUrl);
        QFETCH(QString, writtenFile);
        // Carries the name used by the climbing rows, so a write that got out would change "keep
        // me" and show in the snapshot.
        QFile victim(m_sandbox->outsideDir() + QStringLiteral("/evil.png"));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
        victim.close();
        m_webApi->setResponse(kBannerListPath, json(listWith("t", imageUrl)));
        const QByteArray body = pngPicture(Qt::red);
        m_pictures->setFallbackResponse(picture(body));
        // Taken after the victim is planted and before the window is built, so the window's own
        // writes would show up as well.
        const QMap<QString, QByteArray> before = snapshot(m_sandbox->root());

        MainWindow window;
        QStringList debugLines;
        QCOMPARE(fetch(window, debugLines), !writtenFile.isEmpty());

        QMap<QString, QByteArray> expected = before;
        // One added entry is the only difference allowed; comparing whole maps also catches
        // removed, changed and stray files.
        if (!writtenFile.isEmpty())
            expected.insert(QStringLiteral("tmp/") + writtenFile, body);
        else
            QCOMPARE(debugLines.last(), QStringLiteral("file open failed"));
        QCOMPARE(snapshot(m_sandbox->root()), expected);
    }

    // A link planted under the banner's name is replaced, never written through.
    void linkUnderTheBannerNameIsReplaced_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("link to an existing file") << QStringLiteral("victim.txt");
        // Writing through this link would create created.txt outside, which the check on the
        // outside directory's names would catch.
        QTest::newRow("dangling link") << QStringLiteral("created.txt");
    }

    void linkUnderTheBannerNameIsReplaced()
    {
        QFETCH(QString, target);
        QFile victim(m_sandbox->outsideDir() + QStringLiteral("/victim.txt"));
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
        victim.close();
        const QString link = m_sandbox->tempFile(QStringLiteral("b.png"));
        QVERIFY(QFile::link(m_sandbox->outsideDir() + QLatin1Char('/') + target, link));
        m_webApi->setResponse(kBannerListPath, json(listWith("t", "/travel/b.png")));
        const QByteArray body = pngPicture(Qt::red);
        m_pictures->setFallbackResponse(picture(body));

        MainWindow window;
        QStringList debugLines;
        QVERIFY(fetch(window, debugLines));

        // Checked before the content, because reading through a surviving link would return the
        // right bytes as well.
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile written(link);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), body);
        const QMap<QString, QByteArray> outside = snapshot(m_sandbox->outsideDir());
        QCOMPARE(outside.keys(), QStringList{QStringLiteral("victim.txt")});
        QCOMPARE(outside.value(QStringLiteral("victim.txt")), QByteArray("keep me"));
    }

    // Up to four times the slide in each direction a picture is kept and shown; beyond, it is
    // neither decoded nor kept for a later run.
    void pictureSizeBound_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("taken");
        // Four times 670 × 295. The next two rows exceed it by one pixel in one direction each, so
        // width and height are tested separately.
        QTest::newRow("at the bound") << QSize(2680, 1180) << true;
        QTest::newRow("one pixel wider") << QSize(2681, 1180) << false;
        QTest::newRow("one pixel taller") << QSize(2680, 1181) << false;
    }

    void pictureSizeBound()
    {
        QFETCH(QSize, size);
        QFETCH(bool, taken);
        m_webApi->setResponse(kBannerListPath, json(listWith("西湖", "/travel/b.png")));
        const QByteArray body = pngPicture(Qt::darkCyan, size);
        m_pictures->setFallbackResponse(picture(body));

        MainWindow window;
        QStringList debugLines;
        QCOMPARE(fetch(window, debugLines), taken);
        window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
        const QMap<QString, QByteArray> temp = snapshot(m_sandbox->tempDir());
        if (taken) {
            QCOMPARE(temp.value(QStringLiteral("b.png")), body);
            // The pixmap keeps the picture's full size; it is not scaled down to the slide.
            QCOMPARE(shownSlide(window).size(), size);
        } else {
            QCOMPARE(debugLines.last(), QStringLiteral("image too large"));
            QVERIFY(temp.isEmpty());
            QCOMPARE(shownSlide(window), pictureOf(QStringLiteral(":/res/images/animate1.png")));
            QCOMPARE(window.findChild<QPushButton *>(QStringLiteral("btn1"))->text(), kFormCaption);
        }
    }

    // A decompression bomb: the first slide stays the built-in one, the memory it would take
    // is never taken, and the window goes on answering.
    void bombPictureIsNeverDecoded()
    {
        QVERIFY(resetPeakResident());
        // Built before either measurement, so the 50 MB image behind it does not count towards a
        // peak.
        const QByteArray bomb = bombPicture();
        QVERIFY(bomb.size() < 1024 * 1024);
        // The peak comes back through a pointer because QVERIFY contains a bare return and so
        // needs a void function. A failed check leaves only the lambda, with the peak still 0, and
        // the caller's test for positive peaks then stops the run.
        const auto showFirstSlideOf = [this](const QByteArray &imageUrl, const QByteArray &body, long *peakKib) {
            m_webApi->setResponse(kBannerListPath, json(listWith("西湖", imageUrl)));
            m_pictures->setFallbackResponse(picture(body));
            MainWindow window;
            window.show();
            QStringList debugLines;
            // Reset once the window is shown, so the peak covers the fetch, the first slide and
            // the click.
            QVERIFY(resetPeakResident());
            fetch(window, debugLines);
            window.findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(1);
            // A click from the event queue is handled: the third slide's button takes over.
            auto *third = window.findChild<QPushButton *>(QStringLiteral("btn3"));
            // Queued, so the click is handled only when the event loop runs during the wait below;
            // a blocked window would run into the ten-second limit.
            QMetaObject::invokeMethod(third, "click", Qt::QueuedConnection);
            QTRY_VERIFY_WITH_TIMEOUT(!third->isEnabled(), 10000);
            *peakKib = peakResidentKib();
        };

        long ordinaryPeak = 0;
        // Twice 670 × 295 and within the bound, so this picture is decoded normally. Its peak is
        // the baseline for the second run in the same process.
        showFirstSlideOf("/travel/ordinary.png", pngPicture(Qt::darkCyan, QSize(1340, 590)), &ordinaryPeak);
        long bombPeak = 0;
        showFirstSlideOf("/travel/bomb.png", bomb, &bombPeak);
        QVERIFY(ordinaryPeak > 0 && bombPeak > 0);
        // The margin is 200 MiB, while decoding the large picture in full would add about 1500
        // MiB, so ordinary variation and a real decode are far apart.
        QVERIFY2(bombPeak - ordinaryPeak < 200 * 1024, qPrintable(QStringLiteral("%1 KiB against %2 KiB").arg(bombPeak).arg(ordinaryPeak)));
        // Both runs share one sandbox: the ordinary picture is still there and the large one must
        // have left no file.
        QCOMPARE(snapshot(m_sandbox->tempDir()).keys(), QStringList{QStringLiteral("ordinary.png")});
    }

    void directoryUnderTheBannerNameIsLeftAlone()
    {
        // The inner directory makes b.png non-empty, so the last check shows that neither it nor
        // its content was removed to make room for the picture.
        QVERIFY(QDir().mkpath(m_sandbox->tempFile(QStringLiteral("b.png/inner"))));
        m_webApi->setResponse(kBannerListPath, json(listWith("t", "/travel/b.png")));
        m_pictures->setFallbackResponse(picture(pngPicture(Qt::red)));

        MainWindow window;
        QStringList debugLines;
        QVERIFY(!fetch(window, debugLines));
        QCOMPARE(debugLines.last(), QStringLiteral("file open failed"));
        QVERIFY(QFileInfo(m_sandbox->tempFile(QStringLiteral("b.png/inner"))).isDir());
    }
};

QTEST_MAIN(TestTravelBanner)
#include "tst_travelbanner.moc"
