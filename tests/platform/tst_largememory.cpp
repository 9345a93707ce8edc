// Large buffers from the system: usable over their whole size, and whole units of them handed
// back early, which then read as zero and no longer count as resident.

#include "largememory.h"
#include "residentmemory.h"

#include <QtTest>

#include <algorithm>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

} // namespace

class LargeMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyBufferIsNull();
    void releaseHandsBackWholeUnits_data();
    void releaseHandsBackWholeUnits();
};

void LargeMemoryTest::emptyBufferIsNull()
{
    const LargeMemory memory(0);
    QVERIFY(!memory.data());
}

void LargeMemoryTest::releaseHandsBackWholeUnits_data()
{
    QTest::addColumn<size_t>("size");
    QTest::addColumn<size_t>("from");
    QTest::addColumn<size_t>("to");
    QTest::addColumn<size_t>("releasedUpTo");

    QTest::newRow("whole units inside a range") << 16 * kMiB << 1 * kMiB << 7 * kMiB << 6 * kMiB;
    QTest::newRow("units from the start") << 16 * kMiB << size_t(0) << 4 * kMiB << 4 * kMiB;
    QTest::newRow("no whole unit inside") << 16 * kMiB << 1 * kMiB << 3 * kMiB << 1 * kMiB;
    QTest::newRow("a range past the end stops at the end") << 9 * kMiB << 2 * kMiB << 64 * kMiB << 8 * kMiB;
}

void LargeMemoryTest::releaseHandsBackWholeUnits()
{
    QFETCH(size_t, size);
    QFETCH(size_t, from);
    QFETCH(size_t, to);
    QFETCH(size_t, releasedUpTo);

    LargeMemory memory(size);
    QVERIFY(memory.data());
    QCOMPARE(memory.size(), size);
    std::fill(memory.data(), memory.data() + size, 0xA5);
    const long residentBefore = residentKibOfMappingAt(memory.data());

    QCOMPARE(memory.release(from, to), releasedUpTo);

    // What was handed back lies in whole units between `from` and the value returned; it is
    // counted before it is read again, which maps it once more.
    const size_t releasedFrom = std::min(releasedUpTo, (from + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB));
    QCOMPARE(residentKibOfMappingAt(memory.data()), residentBefore - long((releasedUpTo - releasedFrom) / 1024));
    for (size_t at = 0; at < size; at += 4096) {
        const unsigned char expected = at >= releasedFrom && at < releasedUpTo ? 0 : 0xA5;
        QVERIFY2(memory.data()[at] == expected, qPrintable(QString::number(at)));
    }
}

QTEST_GUILESS_MAIN(LargeMemoryTest)
#include "tst_largememory.moc"
