// The block decoder's thread against callers that catch it between steps: an empty file
// opening a block asked for while that block's memory is still being mapped (the decoding
// thread is held inside the mapping of the second block's buffer, and the caller must wait for
// it rather than read the buffer that is not there yet), and a caller that leaves a block whose
// end then fails to decode.

#include "blockdecoder.h"
#include "bytepatch.h"
#include "engineworkspace.h"
#include "openarchive.h"
#include "sevenzip.h"
#include "sevenzipwriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Holds one mapping made off the main thread, the decoder's buffers being the only memory
// mapped there through this symbol (the C library maps its own memory internally).
class HeldMapping
{
public:
    // The `count`-th mapping off the main thread waits until released, at most `limit`.
    void arm(int count, std::chrono::milliseconds limit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mainThread = std::this_thread::get_id();
        m_toPass = count - 1;
        m_limit = limit;
        m_armed = true;
    }

    bool waitUntilHeld(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_holding; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_changed.notify_all();
    }

    void passOrHold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed || std::this_thread::get_id() == m_mainThread || m_toPass-- > 0)
            return;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, m_limit, [this] { return !m_armed; });
        m_holding = false;
        m_armed = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_mainThread;
    std::chrono::milliseconds m_limit{0};
    int m_toPass = 0;
    bool m_armed = false;
    bool m_holding = false;
};

HeldMapping g_heldMapping;

} // namespace

// Stands in for the C library's mmap in this program, so the test can hold the decoding thread
// between taking a block and having its memory.
extern "C" void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    g_heldMapping.passOrHold();
    return reinterpret_cast<void *>(::syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

class BlockDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyFileOpeningABlockWaitsForItsMemory();
    void blockLeftBeforeItsEndFails_data();
    void blockLeftBeforeItsEndFails();
};

void BlockDecoderTest::emptyFileOpeningABlockWaitsForItsMemory()
{
    const QByteArray first(4096, 'a');
    const QByteArray last(4096, 'b');
    SevenZipWriter::Entry opening;
    opening.name = QStringLiteral("first");
    opening.content = first;
    SevenZipWriter::Entry empty;
    empty.name = QStringLiteral("empty");
    empty.block = 1;
    empty.zeroLengthStream = true;
    SevenZipWriter::Entry after;
    after.name = QStringLiteral("after");
    after.content = last;
    after.block = 1;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile archiveFile(dir.filePath(QStringLiteral("blocks.7z")));
    QVERIFY(archiveFile.open(QIODevice::WriteOnly));
    archiveFile.write(SevenZipWriter::archive({opening, empty, after}));
    archiveFile.close();

    OpenArchive archive(archiveFile.fileName());
    QVERIFY(archive.isOpen());
    QCOMPARE(archive.db.db.NumFolders, 2u);
    QCOMPARE(archive.db.FileToFolder[1], 1u);

    // The first mapping, block 0's buffer, passes; block 1's is held once the caller is done
    // with block 0, up to a limit that lets the decoder go on where the caller waits, as it must.
    g_heldMapping.arm(2, std::chrono::milliseconds(1000));
    BlockDecoder blocks(&archive.db, &archive.look, &g_Alloc);
    const Byte *data = nullptr;
    size_t size = 0;
    Byte md5[MD5_DIGEST_SIZE];
    QCOMPARE(blocks.verifiedBytes(0, &data, &size, md5), SRes(SZ_OK));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), int(size)), first);

    QVERIFY(g_heldMapping.waitUntilHeld(std::chrono::milliseconds(10000)));
    QCOMPARE(blocks.verifiedBytes(1, &data, &size, md5), SRes(SZ_OK));
    QCOMPARE(size, size_t(0));
    g_heldMapping.release();
    QCOMPARE(blocks.verifiedBytes(2, &data, &size, md5), SRes(SZ_OK));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), int(size)), last);
}

void BlockDecoderTest::blockLeftBeforeItsEndFails_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<unsigned>("threads");

    const QStringList twoBlocks{QStringLiteral("-mf=off"), QStringLiteral("-m0=LZMA2"), QStringLiteral("-ms=2f"),
                                QStringLiteral("-mhc=on")};
    QTest::newRow("one thread") << twoBlocks << 1u;
    QTest::newRow("units on two threads") << SevenZip::withUnits(twoBlocks, QStringLiteral("1m")) << 2u;
}

// The caller takes the first file of block 0, skips the long second one and asks for the file
// of block 1; block 0's stream ends in a broken end mark, found only once its data is all
// decoded. Block 0 must be decoded through although nobody reads it, and its failure must not
// leave the caller waiting for block 1: that one decodes on its own.
void BlockDecoderTest::blockLeftBeforeItsEndFails()
{
    QFETCH(QStringList, options);
    QFETCH(unsigned, threads);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QByteArray first = randomBytes(4096, 1);
    const QByteArray skipped = randomBytes(24 << 20, 2); // far more than may settle ahead of the caller
    const QByteArray last = randomBytes(8192, 3);
    QVERIFY(writeFile(tree.filePath(QStringLiteral("a.bin")), first));
    QVERIFY(writeFile(tree.filePath(QStringLiteral("b.bin")), skipped));
    QVERIFY(writeFile(tree.filePath(QStringLiteral("c.bin")), last));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("blocks.7z"));
    QVERIFY(SevenZip::create(tree.path(), path, options, {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("c.bin")}));

    qint64 endMark = 0;
    {
        OpenArchive archive(path);
        QVERIFY(archive.isOpen());
        QCOMPARE(archive.db.db.NumFolders, 2u);
        QCOMPARE(archive.db.FileToFolder[1], 0u);
        QCOMPARE(archive.db.FileToFolder[2], 1u);
        endMark = qint64(archive.db.dataPos + archive.db.db.PackPositions[1]) - 1;
    }
    // The end mark becomes a control byte no LZMA2 chunk opens with.
    QCOMPARE(replaceByte(path, endMark, [](char) { return '\x7F'; }), 0);

    OpenArchive archive(path);
    QVERIFY(archive.isOpen());
    BlockDecoder blocks(&archive.db, &archive.look, &g_Alloc, threads);
    const Byte *data = nullptr;
    size_t size = 0;
    Byte md5[MD5_DIGEST_SIZE];
    QCOMPARE(blocks.verifiedBytes(0, &data, &size, md5), SRes(SZ_OK));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), int(size)), first);
    QCOMPARE(blocks.verifiedBytes(2, &data, &size, md5), SRes(SZ_OK));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), int(size)), last);
}

QTEST_GUILESS_MAIN(BlockDecoderTest)
#include "tst_blockdecoder.moc"
