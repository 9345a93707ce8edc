// An install transaction over an earlier version: whatever ends it (a kill at any step of the
// commit or of the recovery after it, a failure, a stop) the folder ends up holding the earlier
// version or the new one whole, once the next run has recovered, and none of the installer's
// own names is left. Kills are real: a child process is ended with _exit at the n-th step the
// file layer takes.

#include "filecontents.h"
#include "filesystemseams.h"
#include "installjournal.h"
#include "installrecordname.h"
#include "twolayouts.h"
#include "installtransaction.h"
#include "loopvolume.h"

#include <QCryptographicHash>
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
    // The install folder below `root` where given, else in a scratch folder of its own.
    explicit Versions(const QString &root = QString())
        : install((root.isEmpty() ? scratch.path() : root) + QStringLiteral("/install"))
    {
    }

    QTemporaryDir scratch;
    QString install;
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

// Counts the file layer's steps in a child and ends the child at the chosen one, cutting the
// power of `g_cutVolume` first where one is given. A step is a name about to be made, renamed or
// removed, or a flush just returned.
int g_stepsLeft = -1;
LoopVolume *g_cutVolume = nullptr;

void countStep(const QString &)
{
    if (--g_stepsLeft != 0)
        return;
    QString unreported;
    if (g_cutVolume)
        g_cutVolume->cutPower(&unreported);
    ::_exit(kKilled);
}

void countFlush(FileSystemSeams::Flush, const QString &relativePath)
{
    countStep(relativePath);
}

// Runs `work` in a child process that is killed at its `step`-th step of the file layer, if it
// gets that far, the power of `cut` going off with it; the child's exit code.
int runKilledAt(int step, const std::function<bool()> &work, LoopVolume *cut = nullptr)
{
    const pid_t child = ::fork();
    if (child == 0) {
        g_stepsLeft = step;
        g_cutVolume = cut;
        const TestSeamSetting counting(FileSystemSeams::levelsHeld, countStep);
        const TestSeamSetting<void(FileSystemSeams::Flush, const QString &)> flushes(FileSystemSeams::flushed, countFlush);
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

// An install of `versions` killed between the renames of its commit, its journal left.
bool killedHalfwayThroughTheCommit(const Versions &versions)
{
    constexpr int kHalfwayThroughTheCommit = 11;
    return runKilledAt(kHalfwayThroughTheCommit,
                       [&versions] {
                           InstallTransaction transaction(versions.install);
                           QString error;
                           return versions.install_(transaction, &error);
                       })
               == kKilled
           && QFile::exists(versions.install + "/.~varnok-journal");
}

bool recoverIn(const QString &install)
{
    InstallTransaction transaction(install);
    QString error;
    const bool recovered = transaction.recover(&error);
    if (!recovered)
        qWarning("recovery: %s", qPrintable(error));
    return recovered;
}

QStringList recordsIn(const Snapshot &snapshot)
{
    QStringList records;
    for (const QString &name : snapshot.keys()) {
        if (isInstallRecord(name))
            records << name;
    }
    return records;
}

Snapshot withoutRecords(Snapshot snapshot)
{
    for (const QString &record : recordsIn(snapshot))
        snapshot.remove(record);
    return snapshot;
}

// The first layout as the user left it: installed, then one of the files the second drops edited.
Snapshot plantFirstLayout(const QString &install)
{
    QString error;
    if (!QDir().mkpath(install) || !installLayout(install, kFirstLayout, &error) || !writeFile(install + "/edited.txt", "edited by the user")) {
        qWarning("first layout: %s", qPrintable(error));
        return {};
    }
    return snapshotOf(install);
}

// The second layout over the first: the plugin gone, the file "tool" now a folder, the folder
// "lib" now a file, the edited file kept, the other folders the first made kept.
Snapshot secondOverFirst(const Snapshot &first)
{
    Snapshot second = withoutRecords(first);
    second.remove(QStringLiteral("plugins/old.dll"));
    second.insert(QStringLiteral("tool"), "dir");
    for (const QString &inLib : {QStringLiteral("lib/a.dll"), QStringLiteral("lib/sub"), QStringLiteral("lib/sub/b.dll")})
        second.remove(inLib);
    for (auto file = kSecondLayout.cbegin(); file != kSecondLayout.cend(); ++file)
        second.insert(file.key(), file.value());
    return second;
}

} // namespace

class InstallTransactionTest : public QObject
{
    Q_OBJECT

private slots:
    void killedAtEveryStepIsUndoneOrKept();
    void powerCutAtEveryStepIsUndoneOrFinished();
    void recoveryCutShortCanStartOver_data();
    void recoveryCutShortCanStartOver();
    void failedCommitPutsEverythingBack();
    void rollbackThatCannotFinishKeepsTheJournal();
    void stopBeforeCommitLeavesNothing();
    void namesNoJournalListsStay();
    void journalNamingPathsOutsideIsIgnored();
    void onlyAJournalTheInstallerCouldWriteIsFollowed_data();
    void onlyAJournalTheInstallerCouldWriteIsFollowed();
    void setAsideNameStillTakenBlocksNothing();
    void journalCutShortByAPowerCutIsFollowedToItsLastWholeLine();
    void layoutUpgradeKilledAtEveryStepIsUndoneOrFinished();
    void layoutUpgradeOverSomeoneElsesFileChangesNothing_data();
    void layoutUpgradeOverSomeoneElsesFileChangesNothing();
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

// As a kill, but what the disk had not been made to hold is gone too: each real name holds a
// whole file of one version once the volume is mounted again, or is missing only where the
// journal that reached the disk brings it back, and the recovery leaves one version whole.
void InstallTransactionTest::powerCutAtEveryStepIsUndoneOrFinished()
{
    QTemporaryDir scratch;
    int outcomes[2] = {0, 0};
    for (int step = 1;; ++step) {
        LoopVolume volume;
        QString why;
        if (!volume.create(scratch.filePath(QString::number(step)), 16, &why))
            QSKIP(qPrintable(QStringLiteral("no ext4 volume in a loop image here (it needs root and loop devices): ") + why));
        Versions versions(volume.mountPoint());
        QVERIFY(versions.plantEarlier());
        ::sync();
        const int exit = runKilledAt(step, [&versions] {
            InstallTransaction transaction(versions.install);
            QString error;
            return versions.install_(transaction, &error);
        }, &volume);
        QVERIFY2(exit == kKilled || exit == kFinished, qPrintable(QString::number(exit)));
        QVERIFY2(volume.remount(&why), qPrintable(why));

        const Snapshot cut = snapshotOf(versions.install);
        const bool journalled = cut.contains(QStringLiteral(".~varnok-journal"));
        for (auto entry = versions.later.cbegin(); entry != versions.later.cend(); ++entry) {
            const QByteArray now = cut.value(entry.key());
            const bool whole = now == entry.value() || now == versions.earlier.value(entry.key());
            const bool missing = !cut.contains(entry.key());
            QVERIFY2(whole || (missing && (journalled || !versions.earlier.contains(entry.key()))),
                     qPrintable(QStringLiteral("step %1, %2: %3").arg(step).arg(entry.key(), QString::fromUtf8(now))));
        }

        QVERIFY(recoverIn(versions.install));
        Snapshot recovered = snapshotOf(versions.install);
        // Temporaries whose making no journal on the disk names stay, and nothing else of the
        // installer's.
        for (const QString &own : installersOwnNames(recovered)) {
            QVERIFY2(own.endsWith(QLatin1String(".~varnok-new")), qPrintable(QStringLiteral("step %1: %2").arg(step).arg(own)));
            recovered.remove(own);
        }
        const bool isLater = recovered == versions.later;
        Snapshot earlier = versions.earlier;
        // A folder the run made may stay, empty, where its making never reached the journal.
        if (!isLater && recovered.value(QStringLiteral("dir/new")) == "dir" && !recovered.contains(QStringLiteral("dir/new/c.txt")))
            earlier.insert(QStringLiteral("dir/new"), "dir");
        QVERIFY2(isLater || recovered == earlier,
                 qPrintable(QStringLiteral("step %1: %2").arg(step).arg(QStringList(recovered.keys()).join(QLatin1Char(' ')))));
        ++outcomes[isLater ? 1 : 0];
        QCOMPARE(readAll(versions.outside), QByteArray("outside"));
        if (exit == kFinished) {
            QVERIFY(isLater);
            break;
        }
        QVERIFY(step < 200);
    }
    QVERIFY(outcomes[0] > 5);
    QVERIFY(outcomes[1] > 1);
}

void InstallTransactionTest::recoveryCutShortCanStartOver_data()
{
    QTest::addColumn<bool>("nameTakenMeanwhile");
    QTest::newRow("nothing else happens") << false;
    QTest::newRow("another program makes a file at a free name meanwhile") << true;
}

void InstallTransactionTest::recoveryCutShortCanStartOver()
{
    QFETCH(bool, nameTakenMeanwhile);
    // Killed halfway through its renames, then the recovery itself killed at each of its steps.
    const QString freeName = QStringLiteral("dir/new/c.txt");
    for (int step = 1;; ++step) {
        Versions versions;
        QVERIFY(versions.plantEarlier());
        QVERIFY(killedHalfwayThroughTheCommit(versions));
        const int exit = runKilledAt(step, [&versions] { return recoverIn(versions.install); });
        QVERIFY(exit == kKilled || exit == kFinished);
        Snapshot expected = versions.earlier;
        const QString taken = versions.install + QLatin1Char('/') + freeName;
        if (nameTakenMeanwhile && QFileInfo(taken).absoluteDir().exists() && !QFileInfo::exists(taken)) {
            QVERIFY(writeFile(taken, "another program's"));
            expected.insert(QStringLiteral("dir/new"), "dir");
            expected.insert(freeName, "another program's");
        }
        QVERIFY(recoverIn(versions.install));
        QCOMPARE(snapshotOf(versions.install), expected);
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

// Names of the installer's form that no journal lists are someone else's, whatever they hold:
// recovery never looks for them, and an install leaves them as they are.
void InstallTransactionTest::namesNoJournalListsStay()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(writeFile(versions.install + "/draft.~varnok-new", "the user's draft"));
    QVERIFY(writeFile(versions.install + "/dir/b.txt.~varnok-old", "the user's copy"));
    QVERIFY(QFile::link(versions.outside, versions.install + "/dir/x.~VARNOK-NEW"));
    const Snapshot planted = snapshotOf(versions.install);
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(snapshotOf(versions.install), planted);

    InstallTransaction transaction(versions.install);
    QString error;
    QVERIFY2(versions.install_(transaction, &error), qPrintable(error));
    Snapshot expected = versions.later;
    for (const QString &name : {QStringLiteral("draft.~varnok-new"), QStringLiteral("dir/b.txt.~varnok-old"),
                                QStringLiteral("dir/x.~VARNOK-NEW")})
        expected.insert(name, planted.value(name));
    QCOMPARE(snapshotOf(versions.install), expected);
    QCOMPARE(readAll(versions.outside), QByteArray("outside"));
}

void InstallTransactionTest::journalNamingPathsOutsideIsIgnored()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(writeFile(versions.scratch.filePath(QStringLiteral("victim")), "victim"));
    const QByteArray digest = QCryptographicHash::hash("victim", QCryptographicHash::Md5);
    QByteArray journal;
    for (const QString &path : {QStringLiteral("../victim"), QStringLiteral("dir/../../victim")})
        journal += InstallJournal::encoded(InstallJournal::rename(path, path + ".~varnok-new", QString(), 6, digest));
    QVERIFY(writeFile(versions.install + "/.~varnok-journal", journal));
    QVERIFY(::chmod(QFile::encodeName(versions.install + "/.~varnok-journal").constData(), 0600) == 0);
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(readAll(versions.scratch.filePath(QStringLiteral("victim"))), QByteArray("victim"));
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
}

enum class JournalPlanted { Installers, AnotherUsers, WritableByOthers, LinkToOne, Folder };
Q_DECLARE_METATYPE(JournalPlanted)

void InstallTransactionTest::onlyAJournalTheInstallerCouldWriteIsFollowed_data()
{
    QTest::addColumn<JournalPlanted>("planted");
    QTest::newRow("the installer's own is followed") << JournalPlanted::Installers;
    QTest::newRow("another user's is left alone") << JournalPlanted::AnotherUsers;
    QTest::newRow("one others may write is left alone") << JournalPlanted::WritableByOthers;
    QTest::newRow("a link to one is left alone") << JournalPlanted::LinkToOne;
    QTest::newRow("a folder at its name is left alone") << JournalPlanted::Folder;
}

// A journal that says the user's own files were placed by an install: followed, it removes them
// (which is what shows that the owner is what protects them), so only the installer's is.
void InstallTransactionTest::onlyAJournalTheInstallerCouldWriteIsFollowed()
{
    QFETCH(JournalPlanted, planted);
    if (planted == JournalPlanted::AnotherUsers && ::geteuid() != 0)
        QSKIP("only root gives a file to another user");
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(writeFile(versions.install + "/notes.txt", "the user's notes"));
    QVERIFY(writeFile(versions.install + "/dir/save.db", "the user's save"));
    QByteArray forged;
    for (const QString &path : {QStringLiteral("notes.txt"), QStringLiteral("dir/save.db")}) {
        const QByteArray bytes = readAll(versions.install + QLatin1Char('/') + path);
        forged += InstallJournal::encoded(InstallJournal::rename(path, path + ".~varnok-new", QString(), quint64(bytes.size()),
                                                                 QCryptographicHash::hash(bytes, QCryptographicHash::Md5)));
    }
    const QString journal = versions.install + "/.~varnok-journal";
    const QByteArray journalName = QFile::encodeName(journal);
    switch (planted) {
    case JournalPlanted::Installers:
    case JournalPlanted::AnotherUsers:
    case JournalPlanted::WritableByOthers:
        QVERIFY(writeFile(journal, forged));
        QVERIFY(::chmod(journalName.constData(), planted == JournalPlanted::WritableByOthers ? 0666 : 0600) == 0);
        if (planted == JournalPlanted::AnotherUsers)
            QVERIFY(::chown(journalName.constData(), 65534, 65534) == 0);
        break;
    case JournalPlanted::LinkToOne:
        QVERIFY(writeFile(versions.scratch.filePath(QStringLiteral("forged")), forged));
        QVERIFY(QFile::link(versions.scratch.filePath(QStringLiteral("forged")), journal));
        break;
    case JournalPlanted::Folder:
        QVERIFY(QDir().mkpath(journal));
        break;
    }
    const Snapshot before = snapshotOf(versions.install);
    InstallTransaction transaction(versions.install);
    QString error;
    QVERIFY2(transaction.recover(&error), qPrintable(error));
    const bool followed = planted == JournalPlanted::Installers;
    QCOMPARE(QFile::exists(versions.install + "/notes.txt"), !followed);
    QCOMPARE(QFile::exists(versions.install + "/dir/save.db"), !followed);
    if (!followed) {
        QCOMPARE(snapshotOf(versions.install), before);
        QVERIFY2(transaction.leftOver().join(QLatin1Char('\n')).contains(QStringLiteral(".~varnok-journal: not a journal")),
                 qPrintable(transaction.leftOver().join(QLatin1Char('\n'))));
    }

    // Whatever lies at the journal's name, the install goes on beside it.
    QVERIFY2(versions.install_(transaction, &error), qPrintable(error));
    for (auto file = versions.newFiles.cbegin(); file != versions.newFiles.cend(); ++file)
        QCOMPARE(readAll(versions.install + QLatin1Char('/') + file.key()), file.value());
    if (!followed) {
        QCOMPARE(readAll(versions.install + "/notes.txt"), QByteArray("the user's notes"));
        QCOMPARE(snapshotOf(versions.install).value(QStringLiteral(".~varnok-journal")),
                 before.value(QStringLiteral(".~varnok-journal")));
    }
}

// An earlier run's set-aside file that cannot go yet (on Windows, the launcher still running
// from before the last upgrade) takes nothing from the next runs: an upgrade sets aside under
// the next name, and a reinstall of the same version keeps the file that already holds it.
void InstallTransactionTest::setAsideNameStillTakenBlocksNothing()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    // A folder stands for a name no removal takes away.
    QVERIFY(QDir().mkpath(versions.install + "/a.txt.~varnok-old/held"));
    for (int run = 0; run < 2; ++run) {
        InstallTransaction transaction(versions.install);
        QString error;
        QVERIFY2(transaction.recover(&error), qPrintable(error));
        QVERIFY2(versions.install_(transaction, &error), qPrintable(error));
        Snapshot expected = versions.later;
        expected.insert(QStringLiteral("a.txt.~varnok-old"), "dir");
        expected.insert(QStringLiteral("a.txt.~varnok-old/held"), "dir");
        QCOMPARE(snapshotOf(versions.install), expected);
    }
}

// A power cut may leave the journal's end torn or zeroed: what follows its last whole line was
// never relied on, and what precedes it is followed.
void InstallTransactionTest::journalCutShortByAPowerCutIsFollowedToItsLastWholeLine()
{
    Versions versions;
    QVERIFY(versions.plantEarlier());
    QVERIFY(killedHalfwayThroughTheCommit(versions));
    const QString journal = versions.install + "/.~varnok-journal";
    QFile file(journal);
    QVERIFY(file.open(QIODevice::Append));
    file.write(QByteArray(4096, '\0'));
    file.write("R\tnotes.txt\tnotes.txt.~varnok-new\t\t5\t00000000000000000000000000000000\tdeadbeef\n");
    file.close();
    QVERIFY(recoverIn(versions.install));
    QCOMPARE(snapshotOf(versions.install), versions.earlier);
}

// An upgrade that drops files, turns a file into a folder and a folder into a file, killed at
// each step of the file layer: once recovered, the folder holds the first layout as the user
// left it or the second whole, with one record, and the next run installs the second whole
// from either.
void InstallTransactionTest::layoutUpgradeKilledAtEveryStepIsUndoneOrFinished()
{
    int outcomes[2] = {0, 0};
    for (int step = 1;; ++step) {
        QTemporaryDir scratch;
        const QString install = scratch.filePath(QStringLiteral("install"));
        const Snapshot first = plantFirstLayout(install);
        QVERIFY(!first.isEmpty());
        const Snapshot second = secondOverFirst(first);
        const int exit = runKilledAt(step, [&install] {
            QString error;
            return installLayout(install, kSecondLayout, &error);
        });
        QVERIFY2(exit == kKilled || exit == kFinished, qPrintable(QString::number(exit)));
        QVERIFY(recoverIn(install));
        const Snapshot recovered = snapshotOf(install);
        const bool isSecond = withoutRecords(recovered) == second;
        QVERIFY2(isSecond || withoutRecords(recovered) == withoutRecords(first),
                 qPrintable(QStringLiteral("step %1: %2").arg(step).arg(withoutRecords(recovered).keys().join(", "))));
        QCOMPARE(installersOwnNames(withoutRecords(recovered)), QStringList());
        QCOMPARE(recordsIn(recovered).size(), 1);
        ++outcomes[isSecond];

        QString error;
        QVERIFY2(installLayout(install, kSecondLayout, &error), qPrintable(error));
        const Snapshot again = snapshotOf(install);
        QCOMPARE(withoutRecords(again), second);
        QCOMPARE(recordsIn(again).size(), 1);
        if (exit == kFinished)
            break;
    }
    QVERIFY(outcomes[0] > 0 && outcomes[1] > 0);
}

void InstallTransactionTest::layoutUpgradeOverSomeoneElsesFileChangesNothing_data()
{
    QTest::addColumn<QString>("plantedAt");
    QTest::addColumn<QByteArray>("planted");
    QTest::addColumn<int>("recordMode");
    QTest::addColumn<QString>("named");
    const QByteArray users = "the user's";
    QTest::newRow("the earlier file, edited, where the new version has a folder")
        << QStringLiteral("tool") << users << 0644 << QStringLiteral("tool");
    QTest::newRow("the user's file in the earlier folder where the new version has a file")
        << QStringLiteral("lib/sub/notes.txt") << users << 0644 << QStringLiteral("lib/sub/notes.txt");
    QTest::newRow("an earlier file, edited, in that folder") << QStringLiteral("lib/a.dll") << users << 0644 << QStringLiteral("lib/a.dll");
    QTest::newRow("no record: nothing is known to be the earlier version's") << QString() << QByteArray() << 0 << QStringLiteral("tool");
    QTest::newRow("a record anyone in its group could have written") << QString() << QByteArray() << 0664 << QStringLiteral("tool");
}

// Where the earlier version's files, as installed, are not all that is in the new version's way,
// the run names what is and changes nothing.
void InstallTransactionTest::layoutUpgradeOverSomeoneElsesFileChangesNothing()
{
    QFETCH(QString, plantedAt);
    QFETCH(QByteArray, planted);
    QFETCH(int, recordMode);
    QFETCH(QString, named);
    QTemporaryDir scratch;
    const QString install = scratch.filePath(QStringLiteral("install"));
    QVERIFY(!plantFirstLayout(install).isEmpty());
    if (!plantedAt.isEmpty())
        QVERIFY(writeFile(install + QLatin1Char('/') + plantedAt, planted));
    const QByteArray record = QFile::encodeName(install + QStringLiteral("/.~varnok-record"));
    QVERIFY(recordMode == 0 ? ::unlink(record.constData()) == 0 : ::chmod(record.constData(), mode_t(recordMode)) == 0);
    const Snapshot found = snapshotOf(install);

    QString error;
    QVERIFY(!installLayout(install, kSecondLayout, &error));
    QVERIFY2(error.contains(named + QLatin1Char(':')), qPrintable(error));
    QCOMPARE(snapshotOf(install), found);
}

QTEST_GUILESS_MAIN(InstallTransactionTest)
#include "tst_installtransaction.moc"
