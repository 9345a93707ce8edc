// The worker on archives of several solid blocks, which decode in steps on a thread of their
// own (or their LZMA2 units on several) while the files already settled are verified and
// written: a failure or a stop on either side must end the run exactly as if everything were
// taken one file after the other.

#include "blockdecoder.h"
#include "blockdecoderseams.h"
#include "bytepatch.h"
#include "engineworkspace.h"
#include "filesystemseams.h"
#include "isolatedenvironment.h"
#include "payloadbundle.h"
#include "sevenzip.h"
#include "sevenziplayout.h"
#include "workerrecorder.h"

#include <QLibraryInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <iterator>

namespace {

enum class Fault { None, CorruptSecondBlock, DamagedLateInFirstBlock, FirstBlockMismatch, StopInFirstBlock };

// Copies of a large library in the block that must wait for the worker: far more than may
// settle ahead of it.
constexpr int kCopies = 8;
// How far past the hold settled bytes may get: a step of decoding (4 MiB at most) before the
// decoder looks at how far ahead it is, and with BCJ2 the piece its thread converts meanwhile.
constexpr size_t kPastTheHold = size_t(8) << 20;

// The furthest the decoder's settled bytes got beyond the worker's file, as its hook reports.
std::atomic<size_t> g_furthestAhead{0};

void noteSettledAhead(size_t ahead)
{
    size_t furthest = g_furthestAhead.load();
    while (ahead > furthest && !g_furthestAhead.compare_exchange_weak(furthest, ahead)) {
    }
}

// Three blocks: b1/f0 and b1/f1, then b2/f2 and b2/f3, then b3/f4. Directory entries come
// first, so the files are entries 3 to 7 of 8.
const QStringList kFiles{"b1/f0.bin", "b1/f1.bin", "b2/f2.bin", "b2/f3.bin", "b3/f4.bin"};

// The packed size of every solid block, in the order the archive stores them.
QList<qint64> packedBlockSizes(const QString &archive)
{
    QList<qint64> sizes;
    const QString listing = SevenZip::technicalListing(archive);
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("^Packed Size = (\\d+)$"),
                                                            QRegularExpression::MultilineOption).globalMatch(listing);
    while (it.hasNext()) {
        const qint64 size = it.next().captured(1).toLongLong();
        if (size > 0) // directories show 0, the later files of a block nothing
            sizes << size;
    }
    return sizes;
}

// The install directory holds `files` of the tree, each whole, and no other (but the side files).
void installHoldsExactly(const Workspace &space, const QStringList &files)
{
    QStringList written = filesBelow(space.install);
    written.removeAll(QStringLiteral("MyAppName.txt"));
    written.removeAll(QStringLiteral("user.ini"));
    QCOMPARE(written, files);
    for (const QString &file : written)
        QVERIFY2(readAll(space.install + QLatin1Char('/') + file) == readAll(space.tree + QLatin1Char('/') + file), qPrintable(file));
}

// The payload files the worker staged, in the order the file layer made their temporaries (the
// first time it takes each temporary's name; renaming and removing it come later).
QMutex g_stagedMutex;
QStringList g_staged;

void noteStaged(const QString &relativePath)
{
    const QString suffix = QStringLiteral(".~varnok-new");
    const QStringList sideFiles{QStringLiteral("user.ini"), QStringLiteral("MyAppName.txt")};
    const QString file = relativePath.left(relativePath.size() - suffix.size());
    if (!relativePath.endsWith(suffix) || sideFiles.contains(file))
        return;
    QMutexLocker locker(&g_stagedMutex);
    if (!g_staged.contains(file))
        g_staged << file;
}

class StagedFiles
{
public:
    StagedFiles() { g_staged.clear(); }
    QStringList files() const
    {
        QMutexLocker locker(&g_stagedMutex);
        return g_staged;
    }

private:
    const TestSeamSetting<void(const QString &)> m_noting{FileSystemSeams::levelsHeld, noteStaged};
};

// A failed or stopped run leaves nothing: no file, no temporary, no folder it made.
void installHoldsNothing(const Workspace &space)
{
    QCOMPARE(QDir(space.install).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
}

// Text that packs well, so its units are LZMA chunks: words drawn from a small list.
QByteArray wordsText(int size, quint32 seed)
{
    static const char *const kWords[] = {"瓦诺", "加速器", "install", "client", "network", "route", "server", "节点", "latency"};
    QRandomGenerator random(seed);
    QByteArray text;
    while (text.size() < size)
        text += QByteArray(kWords[random.bounded(int(std::size(kWords)))]) + (random.bounded(8) == 0 ? "\n" : " ");
    return text.left(size);
}

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(PayloadArchive::Reader)

class BlockOrderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endings_data();
    void endings();
    void decoderWaitsForTheWorker_data();
    void decoderWaitsForTheWorker();
    void damagedUnitInTheMiddle_data();
    void damagedUnitInTheMiddle();

private:
    IsolatedEnvironment m_environment;
};

void BlockOrderTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void BlockOrderTest::endings_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("filesWritten");
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<PayloadArchive::Reader>("reader");

    // Each ending once with each reader: the plain one is what the stepped one must match.
    for (const auto &[reader, readerName] : kEachReader) {
        QTest::addRow("all blocks in order, %s reader", readerName)
            << Fault::None << QString() << 5 << QList<int>{12, 25, 37, 50, 62, 75, 87, 100} << reader;
        QTest::addRow("second block fails to decode while the first is written, %s reader", readerName)
            << Fault::CorruptSecondBlock << "资源文件(b2/f2.bin)释放失败" << 2 << QList<int>{12, 25, 37, 50, 62} << reader;
        QTest::addRow("damage late in the first block, after its first file has settled, %s reader", readerName)
            << Fault::DamagedLateInFirstBlock << "资源文件(b1/f1.bin)释放失败" << 1 << QList<int>{12, 25, 37, 50} << reader;
        QTest::addRow("first block fails verification while the second decodes, %s reader", readerName)
            << Fault::FirstBlockMismatch << "资源文件(b1/f1.bin)md5不符:\n1.资源md5:{expected}\n2.实际md5:{actual}\n" << 1
            << QList<int>{12, 25, 37, 50} << reader;
        QTest::addRow("stop in the first block while the second decodes, %s reader", readerName)
            << Fault::StopInFirstBlock << QString() << 1 << QList<int>{12, 25, 37, 50} << reader;
    }
}

void BlockOrderTest::endings()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    QFETCH(int, filesWritten);
    QFETCH(QList<int>, progress);
    QFETCH(PayloadArchive::Reader, reader);

    const Workspace space;
    // Large enough that writing the first block takes a while.
    for (int i = 0; i < kFiles.size(); ++i)
        QVERIFY(writeFile(space.tree + QLatin1Char('/') + kFiles.at(i), randomBytes(1024 * 1024, quint32(i + 1))));
    QVERIFY(SevenZip::create(space.tree, space.archive,
                             packingFor(reader, {QStringLiteral("-mf=off"), QStringLiteral("-m0=LZMA2"), QStringLiteral("-ms=2f"),
                                                 QStringLiteral("-mhc=on")})));
    const QList<qint64> packed = packedBlockSizes(space.archive);
    QCOMPARE(packed.size(), 3);

    QJsonObject manifest = manifestOf(space.tree);
    const QString actual = manifest.value(QStringLiteral("b1\\f1.bin")).toString();
    const QString expected = QString(actual).replace(0, 1, actual.at(0) == QLatin1Char('0') ? QStringLiteral("1") : QStringLiteral("0"));
    if (fault == Fault::FirstBlockMismatch)
        manifest.insert(QStringLiteral("b1\\f1.bin"), expected);
    QVERIFY(writeManifest(space.manifest, manifest));
    // Past the signature header. The first control byte of the second block makes the
    // decoder itself fail, before any CRC check; a byte of stored data near the end of the first
    // only changes what the second file decodes to.
    if (fault == Fault::CorruptSecondBlock)
        QVERIFY(flipByte(space.archive, SevenZipLayout::kSignatureHeaderSize + packed.at(0)) >= 0);
    if (fault == Fault::DamagedLateInFirstBlock)
        QVERIFY(flipByte(space.archive, SevenZipLayout::kSignatureHeaderSize + packed.at(0) - 1000) >= 0);

    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    QInstlThread worker;
    worker.useReader(reader);
    if (fault == Fault::StopInFirstBlock) {
        // The fourth entry is the first file: its progress value comes once it is written.
        QObject::connect(&worker, &QInstlThread::displayProgress, &worker, [&worker](int value) {
            if (value == 50)
                worker.stopInstl();
        }, Qt::DirectConnection);
    }
    const StagedFiles staged;
    const WorkerRecord record = runWorker(worker, space.install);
    QVERIFY(record.ended);

    QCOMPARE(record.progress, progress);
    if (fault == Fault::None) {
        QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    } else if (fault == Fault::StopInFirstBlock) {
        QCOMPARE(record.outcome(), QStringList());
    } else {
        message.replace(QLatin1String("{expected}"), expected).replace(QLatin1String("{actual}"), actual);
        QCOMPARE(record.errors, QStringList{message});
        QCOMPARE(record.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
        QCOMPARE(QDir::currentPath(), currentDir.path());
    }

    // Exactly the files before the ending were written, in order; nothing of a later one. Only a
    // run that ends well gives them their names.
    QCOMPARE(staged.files(), kFiles.mid(0, filesWritten));
    if (fault == Fault::None)
        installHoldsExactly(space, kFiles);
    else
        installHoldsNothing(space);
    if (QTest::currentTestFailed())
        return;

    // The archive was closed with nothing left decoding: a fresh worker installs it again.
    if (fault == Fault::StopInFirstBlock) {
        QDir::setCurrent(currentDir.path());
        const WorkerRecord again = runWorker(space.install);
        QVERIFY2(again.succeeded(), qPrintable(again.errors.join(QLatin1Char('\n'))));
        QCOMPARE(filesBelow(space.install), withSideFiles(kFiles));
    }
}

void BlockOrderTest::decoderWaitsForTheWorker_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("stopEarly");
    QTest::addColumn<PayloadArchive::Reader>("reader");

    // One block many times larger than what may settle ahead of the worker, of nearly equal
    // files that decode much faster than they are verified and written, so the decoding side
    // is held back again and again; BCJ2 settles its output on a thread of its own.
    const QStringList lzma2{QStringLiteral("-mx=1"), QStringLiteral("-mf=off"), QStringLiteral("-m0=LZMA2:d=16m")};
    const QStringList bcj2{QStringLiteral("-mx=1"), QStringLiteral("-m0=BCJ2"), QStringLiteral("-m1=LZMA2:d=16m"), QStringLiteral("-m2=LZMA:d=64k"),
                           QStringLiteral("-m3=LZMA:d=64k"), QStringLiteral("-mb0s0:1"), QStringLiteral("-mb0s1:2"),
                           QStringLiteral("-mb0s2:3")};
    for (const PayloadArchive::Reader reader : {PayloadArchive::Reader::Stepped, PayloadArchive::Reader::Parallel}) {
        const char *readerName = reader == PayloadArchive::Reader::Stepped ? "stepped" : "parallel";
        QTest::addRow("LZMA2, whole run, %s reader", readerName) << lzma2 << false << reader;
        QTest::addRow("LZMA2, stop at the first file, %s reader", readerName) << lzma2 << true << reader;
        QTest::addRow("BCJ2, whole run, %s reader", readerName) << bcj2 << false << reader;
        QTest::addRow("BCJ2, stop at the first file, %s reader", readerName) << bcj2 << true << reader;
    }
}

void BlockOrderTest::decoderWaitsForTheWorker()
{
    QFETCH(QStringList, options);
    QFETCH(bool, stopEarly);
    QFETCH(PayloadArchive::Reader, reader);

    const Workspace space;
    const QByteArray code = readAll(QLibraryInfo::location(QLibraryInfo::LibrariesPath) + "/libQt5Core.so.5");
    QVERIFY(code.size() > 4 * 1024 * 1024);
    for (int i = 0; i < kCopies; ++i) {
        QByteArray bytes = code;
        bytes[i] = char(i + 1); // each copy differs a little from the others
        QVERIFY(writeFile(space.tree + QStringLiteral("/bin/m%1.dll").arg(i, 2, 10, QLatin1Char('0')), bytes));
    }
    QVERIFY(SevenZip::create(space.tree, space.archive,
                             packingFor(reader, options + QStringList{QStringLiteral("-ms=on"), QStringLiteral("-mhc=on")})));
    QVERIFY(writeManifest(space.manifest, manifestOf(space.tree)));
    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());

    CurrentDirGuard currentDir;
    QInstlThread worker;
    worker.useReader(reader);
    // The directory entry comes first, so the first file is the second of kCopies + 1 entries.
    // The pause lets the decoding side run as far as it will (into its hold), before the worker
    // goes on or stops. A step can take longer than one look under a sanitizer on a busy
    // machine, so the pause also lasts until the hold is reached, if it ever is.
    QObject::connect(&worker, &QInstlThread::displayProgress, &worker, [&worker, stopEarly](int value) {
        if (value != 2 * 100 / (kCopies + 1))
            return;
        QDeadlineTimer patience(30000);
        for (size_t before = size_t(-1);
             (before != g_furthestAhead.load() || g_furthestAhead.load() < BlockDecoder::kSettledAhead) && !patience.hasExpired();) {
            before = g_furthestAhead.load();
            QThread::msleep(300);
        }
        if (stopEarly)
            worker.stopInstl();
    }, Qt::DirectConnection);
    g_furthestAhead = 0;
    const TestSeamSetting watchingTheDecoder(BlockDecoderSeams::stepped, noteSettledAhead);
    const StagedFiles staged;
    const WorkerRecord record = runWorker(worker, space.install);
    QVERIFY(record.ended);
    const size_t ahead = g_furthestAhead.load();
    const QString aheadText = QStringLiteral("%1 bytes settled ahead of the worker").arg(ahead);
    // Without the hold, all of the block would settle while the worker pauses at its first file.
    QVERIFY2(ahead <= BlockDecoder::kSettledAhead + kPastTheHold, qPrintable(aheadText));
    QVERIFY2(ahead >= BlockDecoder::kSettledAhead, qPrintable(aheadText));
    if (stopEarly) {
        QCOMPARE(record.outcome(), QStringList());
        QCOMPARE(staged.files().size(), 1);
        installHoldsNothing(space);
    } else {
        QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
        QCOMPARE(filesBelow(space.install), withSideFiles(filesBelow(space.tree)));
        for (const QString &file : filesBelow(space.tree))
            QVERIFY2(readAll(space.install + QLatin1Char('/') + file) == readAll(space.tree + QLatin1Char('/') + file), qPrintable(file));
    }
}

void BlockOrderTest::damagedUnitInTheMiddle_data()
{
    QTest::addColumn<PayloadArchive::Reader>("reader");
    QTest::addColumn<int>("failingFile");

    // The units before the damaged one are handed on whole, in order, whichever thread decoded
    // them. The other readers fail at the first file: the plain one decodes the block whole,
    // the stepped one in steps of more packed bytes than this stream has.
    QTest::newRow("parallel") << PayloadArchive::Reader::Parallel << 3;
    QTest::newRow("stepped") << PayloadArchive::Reader::Stepped << 0;
    QTest::newRow("plain") << PayloadArchive::Reader::Plain << 0;
}

// One block of six files of four units each; a unit of the fourth file is damaged: one
// message, for the file the reader could not serve, and only the files before it written.
void BlockOrderTest::damagedUnitInTheMiddle()
{
    QFETCH(PayloadArchive::Reader, reader);
    QFETCH(int, failingFile);

    constexpr int kFileSize = 256 * 1024;
    const Workspace space;
    QStringList files;
    for (int i = 0; i < 6; ++i) {
        files << QStringLiteral("f%1.txt").arg(i);
        QVERIFY(writeFile(space.tree + QLatin1Char('/') + files.last(), wordsText(kFileSize, quint32(i + 1))));
    }
    QVERIFY(SevenZip::create(space.tree, space.archive, {"-mf=off", "-m0=LZMA2:c=64k", "-mhc=on"}));
    QCOMPARE(packedBlockSizes(space.archive).size(), 1);
    QVERIFY(writeManifest(space.manifest, manifestOf(space.tree)));

    const QByteArray packed = readAll(space.archive).mid(SevenZipLayout::kSignatureHeaderSize, int(packedBlockSizes(space.archive).at(0)));
    const QList<qint64> starts = SevenZip::lzma2UnitStarts(packed);
    QCOMPARE(starts.size(), 6 * kFileSize / (64 * 1024));
    QVERIFY(flipByte(space.archive, SevenZipLayout::kSignatureHeaderSize + (starts.at(13) + starts.at(14)) / 2) >= 0);

    PayloadBundle bundle(space.root.path(), space.archive, space.manifest);
    QVERIFY(bundle.isRegistered());
    CurrentDirGuard currentDir;
    const StagedFiles staged;
    const WorkerRecord record = runWorker(space.install, reader);
    QVERIFY(record.ended);
    QCOMPARE(record.errors, QStringList{QStringLiteral("资源文件(%1)释放失败").arg(files.at(failingFile))});
    QCOMPARE(record.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));
    QCOMPARE(staged.files(), files.mid(0, failingFile));
    installHoldsNothing(space);
}

QTEST_GUILESS_MAIN(BlockOrderTest)
#include "tst_blockorder.moc"
