// The parallel reader on Windows: a payload in small LZMA2 units, its BCJ2 block included,
// decoded on the system's threads and verified entry by entry against its manifest; and a block
// with a damaged unit in the middle, of which only the parallel reader serves the files before it.

#include "installtransaction.h"
#include "payloadarchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Extraction {
    QStringList errors;
    QStringList written;
    quint64 installedBytes = 0;
};

// Extracts every entry of a payload folder's archive with the parallel reader into a fresh
// folder, which is on another drive than the archive.
Extraction extractWithThreads(const QString &payloadDir, const QJsonObject &manifest)
{
    Extraction result;
    const QString payloadPath = QFileInfo(payloadDir + QStringLiteral("/varnok_resource.7z")).absoluteFilePath();
    QTemporaryDir install;
    const QString startDir = QDir::currentPath();
    if (!install.isValid() || !QDir::setCurrent(install.path())) {
        result.errors << QStringLiteral("no install folder");
        return result;
    }
    {
        QFile payload(payloadPath);
        PayloadArchive archive(&payload, PayloadArchive::Reader::Parallel);
        if (!archive.isOpen())
            result.errors << archive.errorString();
        InstallTransaction transaction(install.path());
        for (quint32 index = 0; index < archive.entryCount(); ++index) {
            if (!archive.extract(index, manifest, transaction))
                result.errors << archive.errorString();
        }
        // The files served before a failure take their names too, to be counted.
        QString failedPath;
        QString error;
        if (!transaction.commit(&failedPath, &error))
            result.errors << error;
        result.installedBytes = transaction.committedBytes();
    }
    QDir::setCurrent(startDir);
    for (auto member = manifest.begin(); member != manifest.end(); ++member) {
        const QString name = QString(member.key()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (QFile::exists(install.filePath(name)))
            result.written << name;
    }
    return result;
}

QJsonObject manifestOf(const QString &payloadDir)
{
    QFile file(payloadDir + QStringLiteral("/fileMd5.json"));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

class WinParallelUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void extractsEveryEntry();
    void damagedUnitFailsOnlyTheFileItHolds();
};

void WinParallelUnitsTest::extractsEveryEntry()
{
    const QJsonObject manifest = manifestOf(QStringLiteral(VARNOK_UNITS_PAYLOAD));
    QVERIFY(manifest.size() >= 4);
    const Extraction result = extractWithThreads(QStringLiteral(VARNOK_UNITS_PAYLOAD), manifest);
    QCOMPARE(result.errors, QStringList());
    QVERIFY(result.installedBytes > 4 * 4096);
    QCOMPARE(result.written.size(), manifest.size());
}

// Decoding the block on one thread fails at its first file; the parallel reader hands on the
// units before the damaged one, so the three files there are written.
void WinParallelUnitsTest::damagedUnitFailsOnlyTheFileItHolds()
{
    const QJsonObject manifest = manifestOf(QStringLiteral(VARNOK_DAMAGED_UNITS_PAYLOAD));
    QCOMPARE(manifest.size(), 6);
    const Extraction result = extractWithThreads(QStringLiteral(VARNOK_DAMAGED_UNITS_PAYLOAD), manifest);
    QCOMPARE(result.errors.value(0), QStringLiteral("资源文件(f3.txt)释放失败"));
    QCOMPARE(result.written, (QStringList{QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt")}));
}

QTEST_GUILESS_MAIN(WinParallelUnitsTest)
#include "tst_winparallelunits.moc"
