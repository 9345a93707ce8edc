// An install transaction over an earlier version: whatever ends it (a kill at any step of the
// commit or of the recovery after it, a failure, a stop) the folder ends up holding the earlier
// version or the new one whole, once the next run has recovered, and none of the installer's
// own names is left. Kills are real: a child process is ended with _exit at the n-th step the
// file layer takes.

#include "filecontents.h"
#include "filesystemseams.h"
#include "installtransaction.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kKilled = 3;
constexpr int kFinished = 4;

// What lies at each name below a folder: "dir", "link -> target" or the file's bytes.
using Snapshot = QMap<QString, QByteArray>;

Snapshot snapshotOf(const QString &root)
{
    Snapshot snapshot;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(path);
        if (info.isSymLink())
            snapshot.insert(relative, "link -> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            snapshot.insert(relative, "dir");
        else
            snapshot.insert(relative, readAll(path) + (info.permissions() & QFile::WriteOwner ? "" : " (read-only)"));
    }
    return snapshot;
}

QStringList installersOwnNames(const Snapshot &snapshot)
{
    QStringList own;
    for (const QString &name : snapshot.keys()) {
        if (name.contains(QLatin1String(".~varnok-")))
            own << name;
    }
    return own;
}

// The earlier version: files to replace (one read-only, one a link to a file outside), a folder
// kept; the new one adds a file in a folder of its own.
struct Versions {
    QTemporaryDir scratch;
    QString install = scratch.filePath(QStringLiteral("install"));
    QString outside = scratch.filePath(QStringLiteral("outside.txt"));
    QMap<QString, QByteArray> newFiles{
        {QStringLiteral("a.txt"), "a, new"},
        {QStringLiteral("dir/b.txt"), "b, new"},
        {QStringLiteral("ro.txt"), "ro, new"},
        {QStringLiteral("link.txt"), "link, new"},
        {QStringLiteral("dir/new/c.txt"), "c, new"},
    };
    Snapshot earlier;
    Snapshot later;

    bool plantEarlier()
    {
        if (!writeFile(install + "/a.txt", "a, earlier") || !writeFile(install + "/dir/b.txt", "b, earlier")
            || !writeFile(install + "/ro.txt", "ro, earlier") || !writeFile(install + "/kept.txt", "kept")
            || !writeFile(outside, "outside") || ::chmod(QFile::encodeName(install + "/ro.txt").constData(), 0444) != 0
            || !QFile::link(outside, install + "/link.txt")) {
            return false;
        }
        earlier = snapshotOf(install);
        later = earlier;
        later.insert(QStringLiteral("dir/new"), "dir");
        for (auto file = newFiles.cbegin(); file != newFiles.cend(); ++file)
            later.insert(file.key(), file.value());
        return true;
    }

    // Stages every new file and commits; false with the cause on failure.
    bool install_(InstallTransaction &transaction, QString *error) const
    {
        for (auto file = newFiles.cbegin(); file != newFiles.cend(); ++file) {
            QFile staged;
            if (!transaction.stageFile(staged, file.key(), QByteArray(), quint64(file.value().size()), error))
                return false;
            if (staged.write(file.value()) != file.value().size()) {
                *error = staged.errorString();
                return false;
            }
        }
        QString failedPath;
        return transaction.commit(&failedPath, error);
    }
};

// Counts the file layer's steps in a child and ends the child at the chosen one.
int g_stepsLeft = -1;

void countStep(const QString &)
{
    if (--g_stepsLeft == 0)
        ::_exit(kKilled);
}

// Runs `work` in a child process that is killed at its `step`-th step of the file layer, if it
// gets that far; the child's exit code.
int runKilledAt(int step, const std::function<bool()> &work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        g_stepsLeft = step;
        const TestSeamSetting counting(FileSystemSeams::levelsHeld, countStep);
        ::_exit(work() ? kFinished : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Someone else's file takes `relativePath` just before the commit renames its temporary there
// (the second time the file layer meets the temporary's name: the first made it).
class NameTakenBeforeItsRename
{
public:
    NameTakenBeforeItsRename(const QString &install, const QString &relativePath)
    {
        s_taken = install + QLatin1Char('/') + relativePath;
        s_temporary = relativePath + QStringLiteral(".~varnok-new");
        s_timesSeen = 0;
    }

private:
    static inline QString s_taken;
    static inline QString s_temporary;
    static inline int s_timesSeen = 0;
    const TestSeamSetting<void(const QString &)> m_taking{FileSystemSeams::levelsHeld, [](const QString &seen) {
        if (seen == s_temporary && ++s_timesSeen == 2)
            writeFile(s_taken, "someone else's");
    }};
};

bool recoverIn(const QString &install)
{
    InstallTransaction transaction(install);
    QString error;
    const bool recovered = transaction.recover(&error);
    if (!recovered)
        qWarning("recovery: %s", qPrintable(error));
    return recovered;
}

} // namespace

class InstallTransactionTest : public QObject
{
    Q_OBJECT

private slots:
    void killedAtEveryStepIsUndoneOrKept();
    void recoveryCutShortCanStartOver();
    void failedCommitPutsEverythingBack();
    void rollbackThatCannotFinishKeepsTheJournal();
    void stopBeforeCommitLeavesNothing();
    void leftoversOfAnEarlierRunAreRemoved();
    void journalNamingPathsOutsideIsIgnored();
};

void InstallTransactionTest::killedAtEveryStepIsUndoneOrKept()
{
    int outcomes[2] = {0, 0};
    for (int step = 1;; ++step) {
        Versions versions;
        QVERIFY(versions.plantEarlier());
        const int exit = runKilledAt(step, [&versions] {
            InstallTransaction transaction(versions.install);
            QString error;
            return versions.install_(transaction, &error);
        });
        QVERIFY2(exit == kKilled || exit == kFinished, qPrintable(QString::number(exit)));
        // Before any recovery: each real name holds a whole file of one version or the other.
        for (auto entry = versions.later.cbegin(); entry != versions.later.cend(); ++entry) {
            const QByteArray now = snapshotOf(versions.install).value(entry.key());
            QVERIFY2(now.isEmpty() || now == entry.value() || now == versions.earlier.value(entry.key()),
                     qPrintable(QStringLiteral("step %1, %2: %3").arg(step).arg(entry.key(), QString::fromUtf8(now))));
        }

        QVERIFY(recoverIn(versions.install));
        const Snapshot recovered = snapshotOf(versions.install);
        QVERIFY2(installersOwnNames(recovered).isEmpty(), qPrintable(installersOwnNames(recovered).join(QLatin1Char(' '))));
        const bool isLater = recovered == versions.later;
        if (!isLater && recovered != versions.earlier) {
            QStringList differences;
            const QStringList names = recovered.keys() + versions.earlier.keys();
            for (const QString &name : QSet<QString>(names.begin(), names.end())) {
                if (recovered.value(name) != versions.earlier.value(name))
                    differences << name + ": " + recovered.value(name) + " / " + versions.earlier.value(name);
            }
            QFAIL(qPrintable(QStringLiteral("step %1: %2").arg(step).arg(differences.join(QLatin1String("; ")))));
        }
        ++outcomes[isLater ? 1 : 0];
        QCOMPARE(readAll(versions.outside), QByteArray("outside"));
        if (exit == kFinished) {
            QVERIFY(isLater);
            break;
        }
        QVERIFY(step < 200);
    }
    // Kills before the journal went and after it, and a run that was let finish.
    QVERIFY(outcomes[0] > 5);
    QVERIFY(outcomes[1] > 1);
}

void InstallTransactionTest::recoveryCutShortCanStartOver()
{
    // Killed halfway through its renames, then the recovery itself killed at each of its steps.
    constexpr int kHalfwayThroughTheCommit = 9;
    for (int step = 1;; ++step) {
        Versions versions;
        QVERIFY(versions.plantEarlier());
        QCOMPARE(runKilledAt(kHalfwayThroughTheCommit, [&versions] {
                     InstallTransaction transaction(versions.install);
                     QString error;
                     return versions.install_(transaction, &error);
                 }),
                 kKilled);
        QVERIFY(QFile::exists(versions.install + "/.~varnok-journal"));
        const int exit = runKilledAt(step, [&versions] { return recoverIn(versions.install); });
        QVERIFY(exit == kKilled || exit == kFinished);
        QVERIFY(recoverIn(versions.install));
        QCOMPARE(snapshotOf(versions.install), versions.earlier);
        if (exit == kFinished)
            break;
        QVERIFY(step < 100);
    }
}

void InstallTransactionTest::failedCommitPutsEverythingBack()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    InstallTransaction transaction(versions.install);
    QString error;
    bool installed = false;
    {
        const NameTakenBeforeItsRename taken(versions.install, QStringLiteral("dir/new/c.txt"));
        installed = versions.install_(transaction, &error);
    }
    QVERIFY(!installed);
    QVERIFY2(error.contains(QStringLiteral("File exists")), qPrintable(error));

    Snapshot expected = versions.earlier;
    expected.insert(QStringLiteral("dir/new"), "dir");
    expected.insert(QStringLiteral("dir/new/c.txt"), "someone else's");
    QCOMPARE(snapshotOf(versions.install), expected);
}

// Something takes a name between the two renames of its commit, so the earlier file can be put
// back neither by the commit's rollback nor by the next run: it stays under its set-aside name,
// with the journal that names it, and is never taken for a finished commit's leftover.
void InstallTransactionTest::rollbackThatCannotFinishKeepsTheJournal()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    {
        const NameTakenBeforeItsRename taken(versions.install, QStringLiteral("a.txt"));
        InstallTransaction transaction(versions.install);
        QString error;
        QVERIFY(!versions.install_(transaction, &error));
    }
    QVERIFY(QFile::exists(versions.install + "/.~varnok-journal"));
    QVERIFY(!recoverIn(versions.install));
    QVERIFY(QFile::exists(versions.install + "/.~varnok-journal"));
    QCOMPARE(readAll(versions.install + "/a.txt.~varnok-old"), QByteArray("a, earlier"));
    QCOMPARE(readAll(versions.install + "/a.txt"), QByteArray("someone else's"));

    // Once the name is free again, the next run puts the earlier file back.
    QVERIFY(QFile::remove(versions.install + "/a.txt"));
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
}

void InstallTransactionTest::stopBeforeCommitLeavesNothing()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    {
        InstallTransaction transaction(versions.install);
        QString error;
        QFile deeper;
        QVERIFY(transaction.stageFile(deeper, QStringLiteral("dir/new/deeper/d.txt"), QByteArray(), 1, &error));
        QFile replacing;
        QVERIFY(transaction.stageFile(replacing, QStringLiteral("a.txt"), QByteArray(), 1, &error));
    }
    // The folders it made are gone with the temporaries.
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
}

void InstallTransactionTest::leftoversOfAnEarlierRunAreRemoved()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(writeFile(versions.install + "/a.txt.~varnok-old", "replaced by a finished run"));
    QVERIFY(writeFile(versions.install + "/dir/b.txt.~varnok-new", "cut short"));
    QVERIFY(QFile::link(versions.outside, versions.install + "/dir/x.~VARNOK-NEW"));
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
    QCOMPARE(readAll(versions.outside), QByteArray("outside"));
}

void InstallTransactionTest::journalNamingPathsOutsideIsIgnored()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(writeFile(versions.scratch.filePath(QStringLiteral("victim")), "victim"));
    QVERIFY(writeFile(versions.install + "/.~varnok-journal", "+../victim\n=/etc/hostname\n+dir/../../victim\n"));
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(readAll(versions.scratch.filePath(QStringLiteral("victim"))), QByteArray("victim"));
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
}

QTEST_GUILESS_MAIN(InstallTransactionTest)
#include "tst_installtransaction.moc"
