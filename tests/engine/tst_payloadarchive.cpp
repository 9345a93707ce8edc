// The payload archive on its own, over a device that is no resource file: what it reports
// when it cannot open, that the device is closed with it, and the entries written by either
// reader, with and without a manifest that matches.

#include "engineworkspace.h"
#include "payloadarchive.h"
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
    quint64 installedBytes = 0;
    QStringList errors;
    for (quint32 index = 0; index < archive.entryCount(); ++index) {
        if (!archive.extract(index, manifest, &installedBytes))
            errors << archive.errorString();
    }
    if (manifestMatches) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(installedBytes, quint64(qstrlen("alpha\n") + qstrlen("beta\n")));
        QCOMPARE(readAll(space.install + QStringLiteral("/dir/a.txt")), QByteArray("alpha\n"));
        QCOMPARE(readAll(space.install + QStringLiteral("/b.txt")), QByteArray("beta\n"));
    } else {
        // Every file is refused with its own message, the directory is still made.
        QCOMPARE(errors, (QStringList{QStringLiteral("资源文件(dir/a.txt)md5不符:\n1.资源md5:\n2.实际md5:%1\n").arg(md5Hex("alpha\n")),
                                      QStringLiteral("资源文件(b.txt)md5不符:\n1.资源md5:\n2.实际md5:%1\n").arg(md5Hex("beta\n"))}));
        QCOMPARE(installedBytes, quint64(0));
        QCOMPARE(filesBelow(space.install), QStringList());
        QVERIFY(QFileInfo(space.install + QStringLiteral("/dir")).isDir());
    }
}

QTEST_GUILESS_MAIN(PayloadArchiveTest)
#include "tst_payloadarchive.moc"
