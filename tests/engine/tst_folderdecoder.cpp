// One solid block decoded in steps, driven directly: every byte reported settled must already
// be final, and the bytes reported as no longer read must really never be read again, which
// the test shows by scribbling over them the moment they are reported.

#include "folderdecoder.h"
#include "openarchive.h"
#include "engineworkspace.h"
#include "sevenzip.h"

#include <7z.h>
#include <7zCrc.h>

#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>

namespace {

// BCJ2 with a main stream whose dictionary is far smaller than the block.
const QStringList kBcj2SmallMain{"-m0=BCJ2", "-m1=LZMA2:d=64k", "-m2=LZMA:d=64k", "-m3=LZMA:d=64k", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3"};

} // namespace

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
    void decodeInSteps(OpenArchive &opened, UInt32 block, const QString &tree, int *steps);
};

void FolderDecoderTest::settledBytesAreFinalAndUnreadBytesStayUnread_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("inSteps");
    QTest::addColumn<bool>("blockChecksums");

    const QStringList plain{QStringLiteral("-mf=off")};
    QTest::newRow("Copy") << plain + QStringList{"-m0=Copy"} << true << false;
    QTest::newRow("LZMA, dictionary larger than the block") << plain + QStringList{"-m0=LZMA:d=16m"} << true << false;
    QTest::newRow("LZMA, dictionary far smaller than the block") << plain + QStringList{"-m0=LZMA:d=256k"} << true << false;
    QTest::newRow("LZMA2, dictionary larger than the block") << plain + QStringList{"-m0=LZMA2:d=16m"} << true << false;
    QTest::newRow("LZMA2, dictionary far smaller than the block") << plain + QStringList{"-m0=LZMA2:d=256k"} << true << false;
    QTest::newRow("BCJ2, main dictionary far smaller than the block") << kBcj2SmallMain << true << false;
    // The .dll files and the text file go to blocks of their own.
    QTest::newRow("release options") << QStringList{"-mx=9", "-md=64m", "-mmt=2"} << true << false;
    // Other writers may store a checksum of each block, taken over all of it once it is decoded.
    QTest::newRow("LZMA2 with block checksums") << plain + QStringList{"-m0=LZMA2:d=256k"} << true << true;
    QTest::newRow("BCJ2 with block checksums") << kBcj2SmallMain << true << true;
    QTest::newRow("a filter before LZMA2, decoded whole") << QStringList{"-m0=BCJ", "-m1=LZMA2"} << false << false;
}

void FolderDecoderTest::settledBytesAreFinalAndUnreadBytesStayUnread()
{
    QFETCH(QStringList, options);
    QFETCH(bool, inSteps);
    QFETCH(bool, blockChecksums);

    const Workspace sample;
    makeArchive(sample, options);
    if (QTest::currentTestFailed())
        return;

    OpenArchive opened(sample.archive);
    QVERIFY(opened.isOpen());
    if (blockChecksums)
        opened.checksumBlocks(sample.tree);
    int steps = 0;
    for (UInt32 block = 0; block < opened.db.db.NumFolders; ++block) {
        decodeInSteps(opened, block, sample.tree, &steps);
        if (QTest::currentTestFailed())
            return;
    }
    if (inSteps)
        QVERIFY2(steps >= 4, qPrintable(QStringLiteral("%1 steps").arg(steps)));
}

void FolderDecoderTest::damagedEndOfTheStreamIsAnError_data()
{
    QTest::addColumn<QStringList>("options");

    QTest::newRow("LZMA2") << QStringList{"-mf=off", "-m0=LZMA2:d=256k"};
    // The main stream comes first and decodes through a window that BCJ2 takes its bytes from.
    QTest::newRow("BCJ2") << kBcj2SmallMain;
}

void FolderDecoderTest::damagedEndOfTheStreamIsAnError()
{
    QFETCH(QStringList, options);

    const Workspace sample;
    makeArchive(sample, options);
    if (QTest::currentTestFailed())
        return;
    qint64 endMark = 0;
    {
        OpenArchive opened(sample.archive);
        QVERIFY(opened.isOpen());
        const CSzAr &db = opened.db.db;
        endMark = qint64(opened.db.dataPos + db.PackPositions[db.FoStartPackStreamIndex[0] + 1]) - 1;
    }
    // LZMA2's end mark becomes a control byte it does not know, so decoding fails only after the
    // last chunk's bytes are out.
    QFile file(sample.archive);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(endMark));
    QVERIFY(file.putChar(char(0x5A)));
    file.close();

    OpenArchive opened(sample.archive);
    QVERIFY(opened.isOpen());
    const size_t size = size_t(SzAr_GetFolderUnpackSize(&opened.db.db, 0));
    QByteArray out(int(size), Qt::Uninitialized);
    const SRes result = FolderDecoder::decode(&opened.db.db, 0, &opened.look.vt, opened.db.dataPos,
                                              reinterpret_cast<Byte *>(out.data()), size, &g_Alloc,
                                              [](size_t, size_t) {});
    QCOMPARE(result, SRes(SZ_ERROR_DATA));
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

void FolderDecoderTest::decodeInSteps(OpenArchive &opened, UInt32 block, const QString &tree, int *steps)
{
    const QByteArray expected = opened.expectedBlock(block, tree);
    QCOMPARE(quint64(expected.size()), SzAr_GetFolderUnpackSize(&opened.db.db, block));

    QByteArray out(expected.size(), Qt::Uninitialized);
    size_t settledBefore = 0;
    size_t unreadBefore = 0;
    bool consistent = true;
    const SRes result = FolderDecoder::decode(
        &opened.db.db, block, &opened.look.vt, opened.db.dataPos, reinterpret_cast<Byte *>(out.data()),
        size_t(out.size()), &g_Alloc, [&](size_t settled, size_t unread) {
            ++*steps;
            if (settled < settledBefore || unread < unreadBefore || unread > settled || settled > size_t(out.size())
                || out.mid(int(settledBefore), int(settled - settledBefore))
                       != expected.mid(int(settledBefore), int(settled - settledBefore))) {
                consistent = false;
                return;
            }
            std::memset(out.data() + unreadBefore, 0xA5, unread - unreadBefore);
            settledBefore = settled;
            unreadBefore = unread;
        });
    QCOMPARE(result, SRes(SZ_OK));
    QVERIFY(consistent);
    QCOMPARE(settledBefore, size_t(out.size()));
    QVERIFY(out.mid(int(unreadBefore)) == expected.mid(int(unreadBefore)));
}

QTEST_GUILESS_MAIN(FolderDecoderTest)
#include "tst_folderdecoder.moc"
