#include "filelock.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <windows.h>


namespace {

// A named mutex belongs to a thread and is taken again by its holder, so each holder of the
// lock here is a thread of its own, as each instance is a process of its own in use.
class Holder : public QThread
{
public:
    Holder(const QString &path, FileLock::Kind kind, bool exitHolding = false)
        : m_path(path), m_kind(kind), m_exitHolding(exitHolding) {}

    bool took = false;
    QString error;
    QSemaphore taken;
    QSemaphore letGo;

protected:
    void run() override
    {
        QFile file(m_path);
        if (!FileLock::openLockFile(file, QIODevice::ReadWrite, &error)) {
            taken.release();
            return;
        }
        FileLock lock(file);
        took = lock.acquire(m_kind, false, &error);
        taken.release();
        letGo.acquire();
        if (took && !m_exitHolding)
            lock.release(&error);
    }

private:
    QString m_path;
    FileLock::Kind m_kind;
    bool m_exitHolding;
};

bool tryFromAnotherThread(const QString &path, FileLock::Kind kind)
{
    Holder probe(path, kind);
    probe.start();
    probe.taken.acquire();
    probe.letGo.release();
    probe.wait();
    return probe.took;
}

} // namespace

Q_DECLARE_METATYPE(FileLock::Kind)

class WinFileLockTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString lockPath() const { return m_dir.filePath(QStringLiteral("instance-lockfile")); }

private slots:
    void exclusion_data()
    {
        QTest::addColumn<FileLock::Kind>("held");
        QTest::addColumn<FileLock::Kind>("wanted");
        QTest::addColumn<bool>("granted");
        QTest::newRow("write excludes write") << FileLock::Kind::Write << FileLock::Kind::Write << false;
        QTest::newRow("write excludes read") << FileLock::Kind::Write << FileLock::Kind::Read << false;
        QTest::newRow("read excludes write") << FileLock::Kind::Read << FileLock::Kind::Write << false;
        QTest::newRow("readers share") << FileLock::Kind::Read << FileLock::Kind::Read << true;
    }

    void exclusion()
    {
        QFETCH(FileLock::Kind, held);
        QFETCH(FileLock::Kind, wanted);
        QFETCH(bool, granted);
        Holder holder(lockPath(), held);
        holder.start();
        holder.taken.acquire();
        QVERIFY2(holder.took, qPrintable(holder.error));
        QCOMPARE(tryFromAnotherThread(lockPath(), wanted), granted);
        holder.letGo.release();
        holder.wait();
        QVERIFY(tryFromAnotherThread(lockPath(), FileLock::Kind::Write));
    }

    // The system gives up the mutexes of a holder that ends without letting go.
    void holderThatDiesReleases()
    {
        Holder holder(lockPath(), FileLock::Kind::Write, true);
        holder.start();
        holder.taken.acquire();
        QVERIFY(holder.took);
        QVERIFY(!tryFromAnotherThread(lockPath(), FileLock::Kind::Write));
        holder.letGo.release();
        holder.wait();
        QVERIFY(tryFromAnotherThread(lockPath(), FileLock::Kind::Write));
    }

    // Each lock file has mutexes of its own, named after the file's absolute path, so that
    // installers started from different folders meet on the same lock and no other.
    void mutexesNamedAfterTheFile()
    {
        Holder holder(lockPath(), FileLock::Kind::Write);
        holder.start();
        holder.taken.acquire();
        const auto letGo = qScopeGuard([&holder] {
            holder.letGo.release();
            holder.wait();
        });
        QVERIFY2(holder.took, qPrintable(holder.error));
        QVERIFY(tryFromAnotherThread(m_dir.filePath(QStringLiteral("other-lockfile")), FileLock::Kind::Write));
        const QString name = QStringLiteral("QtLockedFile mutex ") + QFileInfo(lockPath()).absoluteFilePath().toLower();
        const HANDLE writer = OpenMutexW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
        QVERIFY2(writer, qPrintable(name));
        CloseHandle(writer);

        const QString started = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        const bool takenByRelativeName = tryFromAnotherThread(QStringLiteral("instance-lockfile"), FileLock::Kind::Write);
        QVERIFY(QDir::setCurrent(started));
        QVERIFY(!takenByRelativeName);
    }

    void lockFileMustBeARegularFile()
    {
        QString error;
        QFile directory(m_dir.path());
        QVERIFY(!FileLock::openLockFile(directory, QIODevice::ReadWrite, &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(WinFileLockTest)
#include "tst_winfilelock.moc"
