// Large buffers from the system: usable over their whole size, and whole units of them handed
// back early, which then read as zero and no longer count as resident, their pages serving the
// units a buffer prepares next.

#include "largememory.h"
#include "residentmemory.h"

#include <QtTest>

#include <algorithm>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Has whatever units earlier buffers handed back taken up, so that a test sees only its own.
void takeUpKeptUnits()
{
    const size_t size = 64 * kMiB;
    LargeMemory taker(size);
    for (size_t position = 0; position < size; position += 2 * kMiB)
        taker.prepareAhead(position);
}

} // namespace

class LargeMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyBufferIsNull();
    void releaseHandsBackWholeUnits_data();
    void releaseHandsBackWholeUnits();
    void handedBackPagesServeTheUnitsPreparedNext();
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
    const size_t mapped = (size + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
    const long residentBefore = residentKibWithin(memory.data(), mapped);

    QCOMPARE(memory.release(from, to), releasedUpTo);

    // What was handed back lies in whole units between `from` and the value returned; it is
    // counted before it is read again, which maps it once more.
    const size_t releasedFrom = std::min(releasedUpTo, (from + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB));
    QCOMPARE(residentKibWithin(memory.data(), mapped), residentBefore - long((releasedUpTo - releasedFrom) / 1024));
    for (size_t at = 0; at < size; at += 4096) {
        const unsigned char expected = at >= releasedFrom && at < releasedUpTo ? 0 : 0xA5;
        QVERIFY2(memory.data()[at] == expected, qPrintable(QString::number(at)));
    }
}

// A buffer handing back what its writer is done with gives its pages, not fresh ones, to the
// units another buffer's writer prepares next: they arrive at once with what they held, while
// the first buffer reads as zero there.
void LargeMemoryTest::handedBackPagesServeTheUnitsPreparedNext()
{
    takeUpKeptUnits();
    const size_t size = 8 * kMiB;
    LargeMemory first(size);
    LargeMemory second(2 * size);
    QVERIFY(first.data() && second.data());
    std::fill(first.data(), first.data() + size, 0x5A);
    std::fill(second.data(), second.data() + 3 * kMiB, 0xA5);

    QCOMPARE(first.release(0, size), size);
    QCOMPARE(residentKibWithin(first.data(), size), 0L);
    // The writer of the second buffer is 3 MiB in: what it wrote stays, and the next two whole
    // units after it hold the first buffer's pages.
    second.prepareAhead(3 * kMiB);
    QVERIFY(std::all_of(second.data(), second.data() + 3 * kMiB, [](unsigned char byte) { return byte == 0xA5; }));
    for (size_t at = 4 * kMiB; at < 8 * kMiB; at += 4096)
        QVERIFY2(second.data()[at] == 0x5A, qPrintable(QString::number(at)));
    QVERIFY(std::all_of(first.data(), first.data() + size, [](unsigned char byte) { return byte == 0; }));
}

QTEST_GUILESS_MAIN(LargeMemoryTest)
#include "tst_largememory.moc"
