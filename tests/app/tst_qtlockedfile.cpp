#include "guardprobeprocess.h"
#include "qtlockedfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using QtLP_Private::QtLockedFile;

class TestQtLockedFile : public QObject
{
    Q_OBJECT

private slots:
    void lockAcrossProcesses_data();
    void lockAcrossProcesses();
    void blockedWriterGetsLockWhenReaderUnlocks();
    void lockNoneLetsOthersIn();
    void changingModeKeepsTheFileLocked();
    void holderDeathReleasesLock();
    void truncateRefused();
    void unopenedFileRefusesLocking();
};

namespace {

using Holders = std::vector<std::unique_ptr<GuardProbeProcess>>;

// One process per entry of `modes`, each holding its lock on `path`.
bool startHolders(const QString &path, const QStringList &modes, Holders *holders)
{
    for (const QString &mode : modes) {
        holders->push_back(std::make_unique<GuardProbeProcess>());
        GuardProbeProcess &holder = *holders->back();
        if (!holder.start({QStringLiteral("lock"), path}))
            return false;
        if (holder.request(mode + QStringLiteral(" try")) != QStringLiteral("locked ") + mode)
            return false;
    }
    return true;
}

} // namespace

void TestQtLockedFile::lockAcrossProcesses_data()
{
    QTest::addColumn<QStringList>("heldModes");
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("several readers together") << QStringList{"read", "read"} << "read try" << "locked read";
    QTest::newRow("readers exclude a writer") << QStringList{"read", "read"} << "write try" << "refused write";
    QTest::newRow("writer excludes a reader") << QStringList{"write"} << "read try" << "refused read";
    QTest::newRow("writer excludes a writer") << QStringList{"write"} << "write try" << "refused write";
    QTest::newRow("free file takes a writer") << QStringList{} << "write try" << "locked write";
}

// A refused non-blocking attempt answers at once: a waiting one would never print its line
// while the holders keep their locks.
void TestQtLockedFile::lockAcrossProcesses()
{
    QFETCH(QStringList, heldModes);
    QFETCH(QString, attempt);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders holders;
    QVERIFY(startHolders(path, heldModes, &holders));

    GuardProbeProcess contender;
    QVERIFY(contender.start({QStringLiteral("lock"), path}));
    QCOMPARE(contender.request(attempt), expected);
}

void TestQtLockedFile::blockedWriterGetsLockWhenReaderUnlocks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders readers;
    QVERIFY(startHolders(path, {QStringLiteral("read")}, &readers));

    GuardProbeProcess writer;
    QVERIFY(writer.start({QStringLiteral("lock"), path}));
    writer.send(QStringLiteral("write block"));
    QCOMPARE(readers.front()->request(QStringLiteral("none block")), QStringLiteral("unlocked"));
    QCOMPARE(writer.nextLine(), QStringLiteral("locked write"));
}

void TestQtLockedFile::lockNoneLetsOthersIn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders writers;
    QVERIFY(startHolders(path, {QStringLiteral("write")}, &writers));
    QCOMPARE(writers.front()->request(QStringLiteral("none try")), QStringLiteral("unlocked"));

    GuardProbeProcess contender;
    QVERIFY(contender.start({QStringLiteral("lock"), path}));
    QCOMPARE(contender.request(QStringLiteral("write try")), QStringLiteral("locked write"));
}

// Going from write to read gives the write lock up and takes a read lock: others may then read
// but still not write.
void TestQtLockedFile::changingModeKeepsTheFileLocked()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders holders;
    QVERIFY(startHolders(path, {QStringLiteral("write")}, &holders));
    QCOMPARE(holders.front()->request(QStringLiteral("read try")), QStringLiteral("locked read"));

    GuardProbeProcess contender;
    QVERIFY(contender.start({QStringLiteral("lock"), path}));
    QCOMPARE(contender.request(QStringLiteral("write try")), QStringLiteral("refused write"));
    QCOMPARE(contender.request(QStringLiteral("read try")), QStringLiteral("locked read"));
}

void TestQtLockedFile::holderDeathReleasesLock()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders writers;
    QVERIFY(startHolders(path, {QStringLiteral("write")}, &writers));
    writers.front()->killHard();

    GuardProbeProcess contender;
    QVERIFY(contender.start({QStringLiteral("lock"), path}));
    QCOMPARE(contender.request(QStringLiteral("write try")), QStringLiteral("locked write"));
}

void TestQtLockedFile::truncateRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    {
        QFile content(path);
        QVERIFY(content.open(QIODevice::WriteOnly));
        content.write("held");
    }

    QtLockedFile file(path);
    QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::open(): Truncate mode not allowed.");
    QVERIFY(!file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QVERIFY(!file.isOpen());
    QCOMPARE(QFileInfo(path).size(), qint64(4));
}

void TestQtLockedFile::unopenedFileRefusesLocking()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QtLockedFile file(dir.filePath(QStringLiteral("lockfile")));

    QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::lock(): file is not opened");
    QVERIFY(!file.lock(QtLockedFile::LockWrite));
    QTest::ignoreMessage(QtWarningMsg, "QtLockedFile::unlock(): file is not opened");
    QVERIFY(!file.unlock());
    QVERIFY(!file.isLockHeld());
    QCOMPARE(file.lockMode(), QtLockedFile::LockNone);
}

QTEST_GUILESS_MAIN(TestQtLockedFile)
#include "tst_qtlockedfile.moc"
