// One solid block decoded in steps, driven directly: every byte reported settled must already
// be final, and the bytes reported unread must really never be read again, which the test
// shows by scribbling over them the moment they are reported. LZMA2 cut into units
// decodes on threads of the decoder's own, which then report the steps.

#include "bytepatch.h"
#include "folderdecoder.h"
#include "lzma2units.h"
#include "openarchive.h"
#include "engineworkspace.h"
#include "sevenzip.h"

#include <7z.h>
#include <7zCrc.h>

#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace {

// Which threads report the steps of a row's blocks: the caller's alone, or several (BCJ2's
// own thread, or the threads that decode units, the caller's among them).
enum class Reporters { Caller, Several };

// BCJ2 with a main stream whose dictionary is far smaller than the block.
const QStringList kBcj2SmallMain{"-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"};

} // namespace

Q_DECLARE_METATYPE(Reporters)

class FolderDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void settledBytesAreFinalAndUnreadBytesStayUnread_data();
    void settledBytesAreFinalAndUnreadBytesStayUnread();

    void damagedEndOfTheStreamIsAnError_data();
    void damagedEndOfTheStreamIsAnError();

private:
    // Machine code, and a copy of its first part megabytes later that a large dictionary
    // reaches back for, and text.
    static void makeArchive(const Workspace &sample, const QStringList &options);
    // Decodes `block`, checks every step and adds their number to `steps`.
    // The threads that reported steps go to `reporters`.
    void decodeInSteps(OpenArchive &opened, UInt32 block, const QString &tree, unsigned threads, int *steps,
                       std::set<std::thread::id> *reporters);
};

void FolderDecoderTest::settledBytesAreFinalAndUnreadBytesStayUnread_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("inSteps");
    QTest::addColumn<bool>("blockChecksums");
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<Reporters>("reporters");

    const QStringList plain{QStringLiteral("-mf=off")};
    const auto row = [](const char *name, const QStringList &options, bool inSteps, bool blockChecksums, unsigned threads,
                        Reporters reporters) {
        QTest::newRow(name) << options << inSteps << blockChecksums << threads << reporters;
    };
    row("Copy", plain + QStringList{"-m0=Copy"}, true, false, 1, Reporters::Caller);
    row("LZMA, dictionary larger than the block", plain + QStringList{"-m0=LZMA:d=16m"}, true, false, 1, Reporters::Caller);
    row("LZMA, dictionary far smaller than the block", plain + QStringList{"-m0=LZMA:d=256k"}, true, false, 1, Reporters::Caller);
    row("LZMA2, dictionary larger than the block", plain + QStringList{"-m0=LZMA2:d=16m"}, true, false, 1, Reporters::Caller);
    row("LZMA2, dictionary far smaller than the block", plain + QStringList{"-m0=LZMA2:d=256k"}, true, false, 1, Reporters::Caller);
    // BCJ2 reports from a thread of its own, and the caller once it is done.
    row("BCJ2, main dictionary far smaller than the block", kBcj2SmallMain, true, false, 1, Reporters::Several);
    // The .dll files and the text file go to blocks of their own.
    row("release options", {"-mx=9", "-md=64m", "-mmt=2"}, true, false, 1, Reporters::Several);
    // Other writers may store a checksum of each block, taken over all of it once it is decoded.
    row("LZMA2 with block checksums", plain + QStringList{"-m0=LZMA2:d=256k"}, true, true, 1, Reporters::Caller);
    row("BCJ2 with block checksums", kBcj2SmallMain, true, true, 1, Reporters::Several);
    row("a filter before LZMA2, decoded whole", {"-m0=BCJ", "-m1=LZMA2"}, false, false, 1, Reporters::Caller);
    // Units decode on threads of the decoder's own; one thread, or a stream without units, as above.
    row("LZMA2 in units, 3 threads", SevenZip::withUnits(plain, "256k"), true, false, 3, Reporters::Several);
    row("LZMA2 in units, 1 thread", SevenZip::withUnits(plain, "256k"), true, false, 1, Reporters::Caller);
    row("LZMA2 without units, 3 threads", plain + QStringList{"-m0=LZMA2:d=256k"}, true, false, 3, Reporters::Caller);
    row("BCJ2 with its main stream in units, 2 threads", SevenZip::withUnits(kBcj2SmallMain), true, false, 2, Reporters::Several);
    row("release options in units, 2 threads", SevenZip::withUnits({"-mx=9", "-md=64m", "-mmt=2"}, "1m"), true, false, 2,
        Reporters::Several);
    row("LZMA2 in units with block checksums, 2 threads", SevenZip::withUnits(plain, "256k"), true, true, 2, Reporters::Several);
}

void FolderDecoderTest::settledBytesAreFinalAndUnreadBytesStayUnread()
{
    QFETCH(QStringList, options);
    QFETCH(bool, inSteps);
    QFETCH(bool, blockChecksums);
    QFETCH(unsigned, threads);
    QFETCH(Reporters, reporters);

    const Workspace sample;
    makeArchive(sample, options);
    if (QTest::currentTestFailed())
        return;

    OpenArchive opened(sample.archive);
    QVERIFY(opened.isOpen());
    if (blockChecksums)
        opened.checksumBlocks(sample.tree);
    int steps = 0;
    std::set<std::thread::id> reportedBy;
    for (UInt32 block = 0; block < opened.db.db.NumFolders; ++block) {
        decodeInSteps(opened, block, sample.tree, threads, &steps, &reportedBy);
        if (QTest::currentTestFailed())
            return;
    }
    if (inSteps)
        QVERIFY2(steps >= 4, qPrintable(QStringLiteral("%1 steps").arg(steps)));
    QVERIFY(reportedBy.count(std::this_thread::get_id()) != 0);
    QCOMPARE(reportedBy.size() > 1, reporters == Reporters::Several);
}

void FolderDecoderTest::damagedEndOfTheStreamIsAnError_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<unsigned>("packedStream");

    // BCJ2's packed streams: 0 the main stream, 1 the range coder's, 2 the calls, 3 the jumps.
    const QStringList bcj2CallsInLzma2{"-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA2:d=64k", "-m3=LZMA:d=64k",
                                       "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"};
    QTest::newRow("LZMA2") << QStringList{"-mf=off", "-m0=LZMA2:d=256k"} << 1u << 0u;
    // The main stream comes first and decodes through a window that BCJ2 takes its bytes from.
    QTest::newRow("BCJ2") << kBcj2SmallMain << 1u << 0u;
    QTest::newRow("LZMA2 in units, 2 threads") << SevenZip::withUnits({"-mf=off"}, "256k") << 2u << 0u;
    QTest::newRow("BCJ2 with its main stream in units, 2 threads") << SevenZip::withUnits(kBcj2SmallMain) << 2u << 0u;
    // The calls decode on a thread of their own while the main stream decodes: BCJ2 must wait
    // for them, output nothing, and end the main stream with their error.
    QTest::newRow("BCJ2, the calls damaged") << bcj2CallsInLzma2 << 1u << 2u;
    QTest::newRow("BCJ2, the calls damaged, main stream in units, 2 threads") << SevenZip::withUnits(bcj2CallsInLzma2)
                                                                               << 2u << 2u;
}

void FolderDecoderTest::damagedEndOfTheStreamIsAnError()
{
    QFETCH(QStringList, options);
    QFETCH(unsigned, threads);
    QFETCH(unsigned, packedStream);

    const Workspace sample;
    makeArchive(sample, options);
    if (QTest::currentTestFailed())
        return;
    qint64 endMark = 0;
    {
        OpenArchive opened(sample.archive);
        QVERIFY(opened.isOpen());
        const CSzAr &db = opened.db.db;
        endMark = qint64(opened.db.dataPos + db.PackPositions[db.FoStartPackStreamIndex[0] + packedStream + 1]) - 1;
    }
    // LZMA2's end mark becomes a control byte it does not know, so decoding fails only after the
    // last chunk's bytes are out.
    QCOMPARE(replaceByte(sample.archive, endMark, [](char) { return char(0x5A); }), 0);

    OpenArchive opened(sample.archive);
    QVERIFY(opened.isOpen());
    const size_t size = size_t(SzAr_GetFolderUnpackSize(&opened.db.db, 0));
    QByteArray out(int(size), Qt::Uninitialized);
    Lzma2Units::Decoder units(threads);
    std::atomic<size_t> settledAtMost{0};
    const SRes result = FolderDecoder::decode(
        &opened.db.db, 0, &opened.look.vt, opened.db.dataPos, reinterpret_cast<Byte *>(out.data()), size, &g_Alloc,
        [&](size_t settled, size_t) { settledAtMost = std::max(settledAtMost.load(), settled); },
        threads > 1 ? &units : nullptr);
    QCOMPARE(result, SRes(SZ_ERROR_DATA));
    if (packedStream != 0)
        QCOMPARE(settledAtMost.load(), size_t(0));
}

void FolderDecoderTest::makeArchive(const Workspace &sample, const QStringList &options)
{
    const QString &tree = sample.tree;
    const QByteArray code = readAll(QLibraryInfo::location(QLibraryInfo::LibrariesPath) + "/libQt5Core.so.5");
    QVERIFY(code.size() > 4 * 1024 * 1024);
    const int third = code.size() / 3;
    QVERIFY(writeFile(tree + "/bin/a.dll", code.left(third)));
    QVERIFY(writeFile(tree + "/bin/b.dll", code.mid(third, third)));
    QVERIFY(writeFile(tree + "/bin/c.dll", code.left(third)));
    QVERIFY(writeFile(tree + "/bin/notes.txt", QByteArray("瓦诺 ").repeated(200 * 1024)));
    QVERIFY(SevenZip::create(tree, sample.archive, options + QStringList{QStringLiteral("-ms=on")}));
}

void FolderDecoderTest::decodeInSteps(OpenArchive &opened, UInt32 block, const QString &tree, unsigned threads, int *steps,
                                      std::set<std::thread::id> *reporters)
{
    const QByteArray expected = opened.expectedBlock(block, tree);
    QCOMPARE(quint64(expected.size()), SzAr_GetFolderUnpackSize(&opened.db.db, block));

    QByteArray out(expected.size(), Qt::Uninitialized);
    size_t settledBefore = 0;
    size_t unreadBefore = 0;
    bool consistent = true;
    Lzma2Units::Decoder units(threads);
    const SRes result = FolderDecoder::decode(
        &opened.db.db, block, &opened.look.vt, opened.db.dataPos, reinterpret_cast<Byte *>(out.data()),
        size_t(out.size()), &g_Alloc,
        [&](size_t settled, size_t unread) {
            ++*steps;
            reporters->insert(std::this_thread::get_id());
            if (settled < settledBefore || unread < unreadBefore || unread > settled || settled > size_t(out.size())
                || out.mid(int(settledBefore), int(settled - settledBefore))
                       != expected.mid(int(settledBefore), int(settled - settledBefore))) {
                consistent = false;
                return;
            }
            std::memset(out.data() + unreadBefore, 0xA5, unread - unreadBefore);
            settledBefore = settled;
            unreadBefore = unread;
        },
        threads > 1 ? &units : nullptr);
    QCOMPARE(result, SRes(SZ_OK));
    QVERIFY(consistent);
    QCOMPARE(settledBefore, size_t(out.size()));
    QVERIFY(out.mid(int(unreadBefore)) == expected.mid(int(unreadBefore)));
}

QTEST_GUILESS_MAIN(FolderDecoderTest)
#include "tst_folderdecoder.moc"
