// Entry names that reach outside the install directory, or that Windows cannot store, are
// refused before anything of the entry is written: the real worker on archives that hold one
// such entry, a file or a directory, aimed at a sentinel file beside the install directory.

#include "engineworkspace.h"
#include "entryname.h"
#include "hostileentrynames.h"
#include "isolatedenvironment.h"
#include "memoryresource.h"
#include "sevenzipwriter.h"
#include "windowsnames.h"
#include "workerrecorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray kSentinelBytes = QByteArrayLiteral("beside the install directory\n");

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs the real worker in `install` on an archive of the one entry. The manifest holds the
// entry's true digest, so only the name can stop it.
WorkerRecord installOneEntry(const QString &install, const QString &name, bool isDirectory)
{
    const QByteArray content = QByteArrayLiteral("written where it must not be\n");
    QJsonObject manifest;
    if (!isDirectory)
        manifest.insert(EntryName::manifestKey(name), md5Hex(content));
    const MemoryResource bundle(QStringLiteral("/res"),
                                {{QStringLiteral("resource/varnok_resource.7z"),
                                  SevenZipWriter::archive({{name, isDirectory ? QByteArray() : content, isDirectory, {}, {}}})},
                                 {QStringLiteral("json/fileMd5.json"), QJsonDocument(manifest).toJson()}});
    if (!bundle.isRegistered())
        return WorkerRecord();
    const QString currentDir = QDir::currentPath();
    const WorkerRecord record = runWorker(install);
    QDir::setCurrent(currentDir);
    return record;
}

} // namespace

// The entry fails with the message the user sees, and nothing of it is made.
#define REFUSED_WITH_NOTHING_MADE(install, name, isDirectory)                                                          \
    do {                                                                                                               \
        const WorkerRecord record = installOneEntry(install, name, isDirectory);                                       \
        QVERIFY(record.ended);                                                                                         \
        QCOMPARE(record.outcome(), (QStringList{QStringLiteral("error"), QStringLiteral("failed")}));                  \
        QCOMPARE(record.errors, QStringList{QStringLiteral("资源文件(%1)释放失败").arg(name)});                        \
        QCOMPARE(entriesOf(install), QStringList());                                                                   \
    } while (false)

class HostileEntryNamesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedBeforeWriting_data();
    void refusedBeforeWriting();
    void namesWindowsCannotStoreMakeNoFolder_data();
    void namesWindowsCannotStoreMakeNoFolder();

private:
    IsolatedEnvironment m_environment;
};

void HostileEntryNamesTest::initTestCase()
{
    QVERIFY(m_environment.isValid());
}

void HostileEntryNamesTest::refusedBeforeWriting_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("isDirectory");

    for (const auto &hostile : HostileEntryNames::aimedAt(QStringLiteral("x"), QStringLiteral("/x"))) {
        QTest::addRow("file %s", qPrintable(hostile.first)) << hostile.first << false;
        QTest::addRow("directory %s", qPrintable(hostile.first)) << hostile.first << true;
    }
}

void HostileEntryNamesTest::refusedBeforeWriting()
{
    QFETCH(QString, pattern);
    QFETCH(bool, isDirectory);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString install = root.filePath(QStringLiteral("install"));
    const QString sentinel = root.filePath(QStringLiteral("sentinel.txt"));
    QVERIFY(QDir().mkpath(install));
    QFile sentinelFile(sentinel);
    QVERIFY(sentinelFile.open(QIODevice::WriteOnly));
    QCOMPARE(sentinelFile.write(kSentinelBytes), qint64(kSentinelBytes.size()));
    sentinelFile.close();

    QString name;
    for (const auto &hostile : HostileEntryNames::aimedAt(QStringLiteral("sentinel.txt"), sentinel)) {
        if (hostile.first == pattern)
            name = hostile.second;
    }
    REFUSED_WITH_NOTHING_MADE(install, name, isDirectory);
    QCOMPARE(entriesOf(root.path()), (QStringList{QStringLiteral("install"), QStringLiteral("sentinel.txt")}));
    QCOMPARE(readAll(sentinel), kSentinelBytes);
}

void HostileEntryNamesTest::namesWindowsCannotStoreMakeNoFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isDirectory");
    for (const WindowsNames::Name &refused : WindowsNames::refused()) {
        QTest::addRow("file %s", refused.row) << QStringLiteral("a/b/") + refused.name << false;
        QTest::addRow("directory %s", refused.row) << QStringLiteral("a/") + refused.name << true;
    }
}

// The whole name is checked before the first of its folders is made.
void HostileEntryNamesTest::namesWindowsCannotStoreMakeNoFolder()
{
    QFETCH(QString, name);
    QFETCH(bool, isDirectory);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString install = root.filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(install));
    REFUSED_WITH_NOTHING_MADE(install, name, isDirectory);
}

QTEST_GUILESS_MAIN(HostileEntryNamesTest)
#include "tst_hostileentrynames.moc"
