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
    // What the first holder does next, and what it answers: a request, or "kill" to end it hard.
    QTest::addColumn<QString>("holderStep");
    QTest::addColumn<QString>("holderAnswer");
    QTest::addColumn<QString>("attempt");
    QTest::addColumn<QString>("expected");

    const QStringList readers{"read", "read"};
    const QStringList writer{"write"};
    QTest::newRow("several readers together") << readers << "" << "" << "read try" << "locked read";
    QTest::newRow("readers exclude a writer") << readers << "" << "" << "write try" << "refused write";
    QTest::newRow("writer excludes a reader") << writer << "" << "" << "read try" << "refused read";
    QTest::newRow("writer excludes a writer") << writer << "" << "" << "write try" << "refused write";
    QTest::newRow("free file takes a writer") << QStringList{} << "" << "" << "write try" << "locked write";
    QTest::newRow("unlocking lets a writer in") << writer << "none try" << "unlocked" << "write try" << "locked write";
    // Going from write to read gives the write lock up and takes a read lock.
    QTest::newRow("write turned read lets a reader in") << writer << "read try" << "locked read" << "read try" << "locked read";
    QTest::newRow("write turned read keeps a writer out") << writer << "read try" << "locked read" << "write try" << "refused write";
    QTest::newRow("holder's death lets a writer in") << writer << "kill" << "" << "write try" << "locked write";
}

// A refused non-blocking attempt answers at once: a waiting one would never print its line
// while the holders keep their locks.
void TestQtLockedFile::lockAcrossProcesses()
{
    QFETCH(QStringList, heldModes);
    QFETCH(QString, holderStep);
    QFETCH(QString, holderAnswer);
    QFETCH(QString, attempt);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("lockfile"));
    Holders holders;
    QVERIFY(startHolders(path, heldModes, &holders));
    if (holderStep == QLatin1String("kill"))
        holders.front()->killHard();
    else if (!holderStep.isEmpty())
        QCOMPARE(holders.front()->request(holderStep), holderAnswer);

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
