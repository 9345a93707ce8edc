// The payload archive on its own, over a device that is no resource file: what it reports
// when it cannot open, that the device is closed with it, the entries written by either
// reader, with and without a manifest that matches, and why an entry failed to decode.

#include "engineworkspace.h"
#include "installtransaction.h"
#include "payloadarchive.h"
#include "sevenzip.h"
#include "sevenziplayout.h"
#include "sevenzipwriter.h"
#include "workerrecorder.h"

#include <QBuffer>
#include <QtTest>

namespace {

using Reader = PayloadArchive::Reader;

const QList<SevenZipWriter::Entry> kEntries{
    {QStringLiteral("dir"), QByteArray(), true, {}, {}},
    {QStringLiteral("dir/a.txt"), "alpha\n", false, {}, {}},
    {QStringLiteral("b.txt"), "beta\n", false, {}, {}},
};

// A payload on a disk that fails: once armed, reads reaching past an offset fail with the
// system's message for a bad sector, as a real device reports it.
class FailingDevice : public QBuffer
{
public:
    using QBuffer::QBuffer;
    void failReadsPast(qint64 offset) { m_failPast = offset; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_failPast >= 0 && pos() + maxSize > m_failPast) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        return QBuffer::readData(data, maxSize);
    }

private:
    qint64 m_failPast = -1;
};

// An archive 7zz packs from one file of random bytes with the given options.
QByteArray packedBy7zz(const QStringList &options)
{
    const Workspace space;
    writeFile(space.tree + QStringLiteral("/file.bin"), randomBytes(64 * 1024, 5));
    if (!SevenZip::create(space.tree, space.archive, options))
        return QByteArray();
    return readAll(space.archive);
}

QByteArray withByteFlipped(QByteArray bytes, int offset)
{
    bytes[offset] = char(bytes[offset] ^ 0x5A);
    return bytes;
}

// Where a damaged archive fails: the one entry's data, just behind the signature header.
constexpr int kFirstPackedByte = SevenZipLayout::kSignatureHeaderSize;

} // namespace

Q_DECLARE_METATYPE(Reader)

class PayloadArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void openFailures_data();
    void openFailures();
    void extractsEveryEntry_data();
    void extractsEveryEntry();
    void decoderFailureReasons_data();
    void decoderFailureReasons();
};

void PayloadArchiveTest::openFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("deviceOpens");
    QTest::addColumn<QString>("message");

    QTest::newRow("device that does not open") << QByteArray() << false << "资源文件无法打开";
    QTest::newRow("not an archive") << QByteArray("plain text, no archive\n") << true << "文件档案库无法打开";
    QTest::newRow("an archive") << SevenZipWriter::archive(kEntries) << true << QString();
}

void PayloadArchiveTest::openFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, deviceOpens);
    QFETCH(QString, message);

    const Workspace space;
    QFile missing(space.root.filePath(QStringLiteral("missing.7z")));
    QBuffer buffer(&bytes);
    QIODevice *device = deviceOpens ? static_cast<QIODevice *>(&buffer) : &missing;
    {
        PayloadArchive archive(device);
        QCOMPARE(archive.isOpen(), message.isEmpty());
        QCOMPARE(archive.errorString(), message);
        QCOMPARE(archive.entryCount(), message.isEmpty() ? quint32(kEntries.size()) : 0u);
    }
    QVERIFY(!device->isOpen());
}

void PayloadArchiveTest::extractsEveryEntry_data()
{
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<bool>("manifestMatches");

    for (const auto &[reader, readerName] : kEachReader) {
        QTest::addRow("matching manifest, %s reader", readerName) << reader << true;
        QTest::addRow("empty manifest, %s reader", readerName) << reader << false;
    }
}

void PayloadArchiveTest::extractsEveryEntry()
{
    QFETCH(Reader, reader);
    QFETCH(bool, manifestMatches);

    const Workspace space;
    CurrentDirGuard currentDir;
    QVERIFY(QDir::setCurrent(space.install));
    QByteArray bytes = SevenZipWriter::archive(kEntries);
    QBuffer buffer(&bytes);
    PayloadArchive archive(&buffer, reader);
    QVERIFY(archive.isOpen());

    const QJsonObject manifest = manifestMatches
        ? QJsonObject{{QStringLiteral("dir\\a.txt"), md5Hex("alpha\n")}, {QStringLiteral("b.txt"), md5Hex("beta\n")}}
        : QJsonObject();
    InstallTransaction transaction(space.install);
    QStringList errors;
    for (quint32 index = 0; index < archive.entryCount(); ++index) {
        if (!archive.extract(index, manifest, transaction))
            errors << archive.errorString();
    }
    QString failedPath;
    QString error;
    QVERIFY2(transaction.commit(&failedPath, &error), qPrintable(error));
    if (manifestMatches) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(transaction.committedBytes(), quint64(qstrlen("alpha\n") + qstrlen("beta\n")));
        QCOMPARE(readAll(space.install + QStringLiteral("/dir/a.txt")), QByteArray("alpha\n"));
        QCOMPARE(readAll(space.install + QStringLiteral("/b.txt")), QByteArray("beta\n"));
    } else {
        // Every file is refused with its own message, the directory is still made.
        QCOMPARE(errors, (QStringList{QStringLiteral("资源文件(dir/a.txt)md5不符:\n1.资源md5:\n2.实际md5:%1\n").arg(md5Hex("alpha\n")),
                                      QStringLiteral("资源文件(b.txt)md5不符:\n1.资源md5:\n2.实际md5:%1\n").arg(md5Hex("beta\n"))}));
        QCOMPARE(transaction.committedBytes(), quint64(0));
        QCOMPARE(filesBelow(space.install), QStringList());
        QVERIFY(QFileInfo(space.install + QStringLiteral("/dir")).isDir());
    }
}

// The user sees one message whatever went wrong; the reason behind it tells a damaged download
// from a payload this build cannot read, too little memory, or a disk that fails.
void PayloadArchiveTest::decoderFailureReasons_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("failFrom");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Reader>("reader");

    const QList<SevenZipWriter::Entry> stored{{QStringLiteral("file.bin"), randomBytes(64 * 1024, 5), false, {}, {}}};
    const QByteArray copy = SevenZipWriter::archive(stored);
    const QByteArray lzma2 = packedBy7zz({QStringLiteral("-m0=LZMA2"), QStringLiteral("-mhc=on")});
    const QByteArray deflate = packedBy7zz({QStringLiteral("-m0=Deflate"), QStringLiteral("-mhc=on")});
    SevenZipWriter::Declared huge;
    huge.blockUnpackSize = quint64(1) << 60;
    const QByteArray oversized = SevenZipWriter::archive(stored, huge);
    for (const auto &[reader, readerName] : kEachReader) {
        QTest::addRow("stored bytes changed, %s reader", readerName)
            << withByteFlipped(copy, kFirstPackedByte + 100) << qint64(-1) << "(SZ_ERROR_CRC)" << reader;
        QTest::addRow("packed stream broken, %s reader", readerName)
            << withByteFlipped(lzma2, kFirstPackedByte) << qint64(-1) << "(SZ_ERROR_DATA)" << reader;
        QTest::addRow("a method this build lacks, %s reader", readerName)
            << deflate << qint64(-1) << "(SZ_ERROR_UNSUPPORTED)" << reader;
        QTest::addRow("a block larger than memory, %s reader", readerName)
            << oversized << qint64(-1) << "(SZ_ERROR_MEM)" << reader;
        QTest::addRow("a disk that fails under the data, %s reader", readerName)
            << copy << qint64(kFirstPackedByte + 100) << "Input/output error (SZ_ERROR_READ)" << reader;
    }
}

void PayloadArchiveTest::decoderFailureReasons()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, failFrom);
    QFETCH(QString, reason);
    QFETCH(Reader, reader);
    QVERIFY(!archive.isEmpty());

    const Workspace space;
    CurrentDirGuard currentDir;
    QVERIFY(QDir::setCurrent(space.install));
    FailingDevice device(&archive);
    PayloadArchive opened(&device, reader);
    QVERIFY(opened.isOpen());
    // Armed once the header, at the archive's end, is in: the disk fails under the data only.
    if (failFrom >= 0)
        device.failReadsPast(failFrom);
    InstallTransaction transaction(space.install);
    QVERIFY(!opened.extract(0, QJsonObject{{QStringLiteral("file.bin"), QString()}}, transaction));
    QCOMPARE(opened.errorString(), QStringLiteral("资源文件(file.bin)释放失败"));
    QVERIFY2(opened.failureReason().startsWith(QStringLiteral("原因：")) && opened.failureReason().endsWith(reason),
             qPrintable(opened.failureReason()));
    QCOMPARE(filesBelow(space.install), QStringList());
}

QTEST_GUILESS_MAIN(PayloadArchiveTest)
#include "tst_payloadarchive.moc"
