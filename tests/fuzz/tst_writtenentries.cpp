// Entries as writers other than 7zz store them, run through the real worker: files whose
// folders have no entries of their own, and Unix modes stored wider than the installer's mask.

#include "entryname.h"
#include "isolatedenvironment.h"
#include "memoryresource.h"
#include "sevenzipwriter.h"
#include "workerrecorder.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr quint32 kUnixExtension = 0x8000;
constexpr quint32 kArchiveBit = 0x20;

QJsonObject manifestOf(const QList<SevenZipWriter::Entry> &entries)
{
    QJsonObject manifest;
    for (const SevenZipWriter::Entry &entry : entries) {
        if (!entry.isDirectory)
            manifest.insert(EntryName::manifestKey(entry.name),
                            QString::fromLatin1(QCryptographicHash::hash(entry.content, QCryptographicHash::Md5).toHex()));
    }
    return manifest;
}

// Installs the entries into a fresh folder with the real worker; the folder's path, or empty.
QString install(const QList<SevenZipWriter::Entry> &entries, const QTemporaryDir &root, WorkerRecord *record)
{
    const QString installDir = root.filePath(QStringLiteral("install"));
    const MemoryResource bundle(QStringLiteral("/res"),
                                {{QStringLiteral("resource/varnok_resource.7z"), SevenZipWriter::archive(entries)},
                                 {QStringLiteral("json/fileMd5.json"), QJsonDocument(manifestOf(entries)).toJson()}});
    if (!bundle.isRegistered() || !QDir().mkpath(installDir))
        return QString();
    const QString currentDir = QDir::currentPath();
    *record = runWorker(installDir);
    QDir::setCurrent(currentDir);
    return installDir;
}

int permissionsOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

class WrittenEntriesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void foldersComeFromFileNames();
    void storedModesNarrowedByMask_data();
    void storedModesNarrowedByMask();

private:
    IsolatedEnvironment m_environment;
};

void WrittenEntriesTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
    // Read once per process by the installer; every row below runs under this mask.
    ::umask(022);
}

void WrittenEntriesTest::foldersComeFromFileNames()
{
    const QList<SevenZipWriter::Entry> entries{
        {QStringLiteral("a/b/c/deep.txt"), "deep", false, {}, {}},
        {QStringLiteral("a/b/shallower.txt"), "shallower", false, {}, {}},
        {QStringLiteral("其他/文件.txt"), "瓦诺", false, {}, {}},
        {QStringLiteral("top.txt"), "top", false, {}, {}},
    };
    QTemporaryDir root;
    WorkerRecord record;
    const QString installDir = install(entries, root, &record);
    QVERIFY(!installDir.isEmpty());
    QVERIFY2(record.succeeded(), qPrintable(record.errors.join(QLatin1Char('\n'))));
    for (const SevenZipWriter::Entry &entry : entries) {
        QFile file(installDir + QLatin1Char('/') + entry.name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(entry.name));
        QCOMPARE(file.readAll(), entry.content);
    }
}

void WrittenEntriesTest::storedModesNarrowedByMask_data()
{
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<int>("installedMode");

    QTest::newRow("0666 becomes 0644") << 0666 << 0644;
    QTest::newRow("0775 becomes 0755") << 0775 << 0755;
    QTest::newRow("0777 becomes 0755") << 0777 << 0755;
    QTest::newRow("0600 stays") << 0600 << 0600;
}

void WrittenEntriesTest::storedModesNarrowedByMask()
{
    QFETCH(int, storedMode);
    QFETCH(int, installedMode);

    const quint32 attributes = (quint32(S_IFREG | storedMode) << 16) | kUnixExtension | kArchiveBit;
    QTemporaryDir root;
    WorkerRecord record;
    const QString installDir = install({{QStringLiteral("bin/tool"), "#!/bin/sh\n", false, attributes, {}}}, root, &record);
    QVERIFY(!installDir.isEmpty());
    QVERIFY(record.succeeded());
    QCOMPARE(permissionsOf(installDir + QStringLiteral("/bin/tool")), installedMode);
}

QTEST_GUILESS_MAIN(WrittenEntriesTest)
#include "tst_writtenentries.moc"
