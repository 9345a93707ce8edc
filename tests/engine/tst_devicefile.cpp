// The device layer under the decoder: reads and seeks over a QIODevice.

#include "devicefile.h"

#include <QBuffer>
#include <QtTest>

// Drives a DeviceInStream through its function table, with a ten-byte QBuffer as the device. Each
// test first opens the buffer through the stream's file, then calls Seek or Read, whose last
// argument or size goes in as a request and comes back as the outcome. Result code, handed-back
// value and, where it matters, lastError are then compared.
class DeviceFileTest : public QObject
{
    Q_OBJECT

private slots:
    void seek_data();
    void seek();
    void shortReadAtEndIsNoError();
    void readOfAClosedDeviceFails();
};

void DeviceFileTest::seek_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("lastError");

    // The device holds 10 bytes and stands at 4.
    QTest::newRow("from the start") << int(SZ_SEEK_SET) << qint64(7) << int(SZ_OK) << qint64(7) << 0;
    // Counted from 4, so 4 - 3 = 1; the next row counts from the end, 10 - 2 = 8.
    QTest::newRow("from the current position") << int(SZ_SEEK_CUR) << qint64(-3) << int(SZ_OK) << qint64(1) << 0;
    QTest::newRow("from the end") << int(SZ_SEEK_END) << qint64(-2) << int(SZ_OK) << qint64(8) << 0;
    // A refused seek reports where the device still stands, 4, not the position asked for.
    QTest::newRow("before the start") << int(SZ_SEEK_SET) << qint64(-1) << int(SZ_ERROR_READ) << qint64(4) << -1;
    // The position here is only a filler: seek() doesn't compare it for origin 3.
    QTest::newRow("unknown origin") << 3 << qint64(0) << int(SZ_ERROR_READ) << qint64(0) << 87;
}

void DeviceFileTest::seek()
{
    QFETCH(int, origin);
    QFETCH(qint64, offset);
    QFETCH(int, result);
    QFETCH(qint64, position);
    QFETCH(int, lastError);

    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    DeviceInStream stream;
    QCOMPARE(stream.file.openForReading(&buffer), 0);
    // Must follow the opening, which puts the buffer at 0.
    QVERIFY(buffer.seek(4));
    if (origin == int(SZ_SEEK_SET) && offset < 0)
        QTest::ignoreMessage(QtWarningMsg, "QBuffer::seek: Invalid pos: -1");

    Int64 target = offset;
    QCOMPARE(int(stream.vt.Seek(&stream.vt, &target, ESzSeek(origin))), result);
    if (origin != 3)
        QCOMPARE(qint64(target), position);
    QCOMPARE(stream.lastError, lastError);
}

void DeviceFileTest::shortReadAtEndIsNoError()
{
    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    DeviceInStream stream;
    QCOMPARE(stream.file.openForReading(&buffer), 0);
    // Zero-filled so that the ten bytes read end in a null, which QByteArray(target) below needs
    // to find their length.
    char target[32] = {};
    size_t size = sizeof target;
    QCOMPARE(int(stream.vt.Read(&stream.vt, target, &size)), int(SZ_OK));
    QCOMPARE(size, size_t(10));
    QCOMPARE(QByteArray(target), bytes);
    QCOMPARE(stream.file.close(), 0);
    QVERIFY(!buffer.isOpen());
}

void DeviceFileTest::readOfAClosedDeviceFails()
{
    QByteArray bytes("0123456789");
    QBuffer buffer(&bytes);
    DeviceInStream stream;
    QCOMPARE(stream.file.openForReading(&buffer), 0);
    // Closed behind the stream's back, so the failure comes from the device during the read.
    buffer.close();
    char target[4];
    size_t size = sizeof target;
    // Announced before the read, since the test fails if this warning never comes.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::read (QBuffer): device not open");
    QCOMPARE(int(stream.vt.Read(&stream.vt, target, &size)), int(SZ_ERROR_READ));
    QCOMPARE(size, size_t(0));
    QCOMPARE(stream.lastError, 1);
}

QTEST_GUILESS_MAIN(DeviceFileTest)
#include "tst_devicefile.moc"
