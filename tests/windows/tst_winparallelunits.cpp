// The parallel reader on Windows: a payload in small LZMA2 units, its BCJ2 block included,
// decoded on the system's threads and verified entry by entry against its manifest.

#include "payloadarchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class WinParallelUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void extractsEveryEntry();
};

void WinParallelUnitsTest::extractsEveryEntry()
{
    QFile manifestFile(QStringLiteral(VARNOK_UNITS_PAYLOAD "/fileMd5.json"));
    QVERIFY(manifestFile.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
    QVERIFY(manifest.size() >= 4);

    // With its drive: the install directory is on another one.
    const QString payloadPath = QFileInfo(QStringLiteral(VARNOK_UNITS_PAYLOAD "/varnok_resource.7z")).absoluteFilePath();
    QTemporaryDir install;
    QVERIFY(install.isValid());
    const QString startDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(install.path()));
    QStringList errors;
    quint64 installedBytes = 0;
    {
        QFile payload(payloadPath);
        PayloadArchive archive(&payload, PayloadArchive::Reader::Parallel);
        QVERIFY2(archive.isOpen(), qPrintable(archive.errorString()));
        for (quint32 index = 0; index < archive.entryCount(); ++index) {
            if (!archive.extract(index, manifest, &installedBytes))
                errors << archive.errorString();
        }
    }
    QVERIFY(QDir::setCurrent(startDir));
    QCOMPARE(errors, QStringList());
    QVERIFY(installedBytes > 4 * 4096);
    for (auto member = manifest.begin(); member != manifest.end(); ++member)
        QVERIFY2(QFile::exists(install.filePath(member.key().replace(QLatin1Char('\\'), QLatin1Char('/')))),
                 qPrintable(member.key()));
}

QTEST_GUILESS_MAIN(WinParallelUnitsTest)
#include "tst_winparallelunits.moc"
