// Handing back pages of memory that mirrors a file: only such memory is accepted, only whole
// pages inside the range are released, and released bytes read back unchanged.

#include "filebackedrange.h"
#include "residentmemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace {

const size_t kPage = size_t(sysconf(_SC_PAGESIZE));
constexpr size_t kPages = 8;

struct Mapping {
    char *data = nullptr;
    size_t size = 0;
    ~Mapping()
    {
        if (data)
            munmap(data, size);
    }
};

// Maps a file of kPages pages, each filled with its own number, with the protection given.
void mapFile(const QTemporaryDir &dir, int protection, Mapping &mapping)
{
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (size_t page = 0; page < kPages; ++page)
        file.write(QByteArray(int(kPage), char('a' + page)));
    file.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    void *data = mmap(nullptr, kPages * kPage, protection, MAP_PRIVATE, fd, 0);
    ::close(fd);
    QVERIFY(data != MAP_FAILED);
    mapping.data = static_cast<char *>(data);
    mapping.size = kPages * kPage;
}

long touchAll(const Mapping &mapping)
{
    long sum = 0;
    for (size_t offset = 0; offset < mapping.size; offset += kPage)
        sum += *static_cast<volatile const char *>(mapping.data + offset);
    return sum;
}

} // namespace

class FileBackedRangeTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesMemoryNotMirroringAFile();
    void releasesWholePagesInside_data();
    void releasesWholePagesInside();
    void releasedBytesReadBackUnchanged();
};

void FileBackedRangeTest::refusesMemoryNotMirroringAFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const std::unique_ptr<char[]> heap(new char[4 * kPage]());
    QVERIFY(!FileBackedRange::find(heap.get(), 4 * kPage));

    Mapping writable;
    mapFile(dir, PROT_READ | PROT_WRITE, writable);
    QVERIFY(!FileBackedRange::find(writable.data, writable.size));

    // Written, then write-protected, as the loader does with relocated data: the changed page
    // exists only in memory, so handing it back would lose it.
    Mapping changed;
    mapFile(dir, PROT_READ | PROT_WRITE, changed);
    changed.data[kPage] = 'x';
    QVERIFY(mprotect(changed.data, changed.size, PROT_READ) == 0);
    QVERIFY(!FileBackedRange::find(changed.data, changed.size));

    Mapping readOnly;
    mapFile(dir, PROT_READ, readOnly);
    QVERIFY(FileBackedRange::find(readOnly.data, readOnly.size));
    QVERIFY(FileBackedRange::find(readOnly.data + 1, readOnly.size - 2));
    QVERIFY(!FileBackedRange::find(readOnly.data, readOnly.size + kPage));
    QVERIFY(!FileBackedRange::find(readOnly.data, 0));
}

void FileBackedRangeTest::releasesWholePagesInside_data()
{
    QTest::addColumn<size_t>("offset");
    QTest::addColumn<size_t>("length");
    QTest::addColumn<size_t>("releasedPages");

    QTest::newRow("whole range") << size_t(0) << kPages * kPage << kPages;
    QTest::newRow("partial pages at both ends kept") << size_t(1) << 3 * kPage << size_t(2);
    QTest::newRow("less than a page") << kPage + 1 << kPage - 2 << size_t(0);
    QTest::newRow("length past the end stops at the end") << 6 * kPage << 10 * kPage << size_t(2);
    QTest::newRow("offset past the end") << 9 * kPage << kPage << size_t(0);
}

void FileBackedRangeTest::releasesWholePagesInside()
{
    QFETCH(size_t, offset);
    QFETCH(size_t, length);
    QFETCH(size_t, releasedPages);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Mapping mapping;
    mapFile(dir, PROT_READ, mapping);
    const std::optional<FileBackedRange> range = FileBackedRange::find(mapping.data, mapping.size);
    QVERIFY(range);

    touchAll(mapping);
    const long before = residentKibOfMappingAt(mapping.data);
    QCOMPARE(before, long(kPages * kPage / 1024));
    range->release(offset, length);
    QCOMPARE(before - residentKibOfMappingAt(mapping.data), long(releasedPages * kPage / 1024));
}

void FileBackedRangeTest::releasedBytesReadBackUnchanged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Mapping mapping;
    mapFile(dir, PROT_READ, mapping);
    const long sum = touchAll(mapping);
    FileBackedRange::find(mapping.data, mapping.size)->release(0, mapping.size);
    QCOMPARE(residentKibOfMappingAt(mapping.data), 0L);
    QCOMPARE(touchAll(mapping), sum);
    QCOMPARE(mapping.data[3 * kPage + 5], 'd');
}

QTEST_GUILESS_MAIN(FileBackedRangeTest)
#include "tst_filebackedrange.moc"
