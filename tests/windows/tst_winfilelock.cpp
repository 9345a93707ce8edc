#include "filecontents.h"
#include "filelock.h"
#include "occupants.h"
#include "winapi_win.h"
#include "winhandle_win.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>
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
        FileLock lock(file);
        if (!lock.open(QIODevice::ReadWrite, &error)) {
            taken.release();
            return;
        }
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

// What a handle was opened for, as the system records it (NtQueryObject, ObjectBasicInformation).
ACCESS_MASK grantedAccess(HANDLE handle)
{
    using QueryObjectCall = LONG(NTAPI *)(HANDLE, int, void *, ULONG, ULONG *);
    const auto queryObject = reinterpret_cast<QueryObjectCall>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    struct {
        ULONG attributes;
        ACCESS_MASK grantedAccess;
        ULONG handleCount;
        ULONG pointerCount;
        ULONG reserved[10];
    } basic{};
    return queryObject && queryObject(handle, 0, &basic, sizeof basic, nullptr) >= 0 ? basic.grantedAccess : ~ACCESS_MASK(0);
}

// Gives the file to the system account, with the privilege an administrator holds for it; false
// where the owner does not change.
bool giveToTheSystem(const QString &path)
{
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    PSID system = nullptr;
    if (!ConvertStringSidToSidW(L"S-1-5-18", &system))
        return false;
    const auto freeSid = qScopeGuard([system] { LocalFree(system); });
    std::wstring name = native(path);
    if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr, nullptr)
        != ERROR_SUCCESS)
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &descriptor)
        != ERROR_SUCCESS)
        return false;
    const bool given = EqualSid(owner, system);
    LocalFree(descriptor);
    return given;
}

} // namespace

Q_DECLARE_METATYPE(FileLock::Kind)
Q_DECLARE_METATYPE(Occupant)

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

    // A named mutex can be given back only by the thread that took it: from another thread the
    // release fails, says so, and leaves the lock held for its own thread to give back.
    void releaseThatFailsIsReported()
    {
        QFile file(lockPath());
        FileLock lock(file);
        QString error;
        QVERIFY2(lock.open(QIODevice::ReadWrite, &error), qPrintable(error));
        QVERIFY2(lock.acquire(FileLock::Kind::Write, false, &error), qPrintable(error));
        bool released = true;
        QString releaseError;
        std::unique_ptr<QThread> other(QThread::create([&] { released = lock.release(&releaseError); }));
        other->start();
        other->wait();
        QVERIFY(!released);
        QVERIFY2(releaseError.startsWith(QLatin1String("ReleaseMutex failed: ")), qPrintable(releaseError));
        QVERIFY(!tryFromAnotherThread(lockPath(), FileLock::Kind::Write));
        QVERIFY2(lock.release(&error), qPrintable(error));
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

    void lockFileTakenForNothingElse_data()
    {
        QTest::addColumn<Occupant>("occupant");
        QTest::newRow("second name of another file") << Occupant::HardLinkToOutsideFile;
        QTest::newRow("link to another file") << Occupant::LinkToOutsideFile;
        QTest::newRow("link to a folder") << Occupant::LinkToOutsideDirectory;
        QTest::newRow("dangling link") << Occupant::DanglingLink;
    }

    // Whatever lies at the lock's name and is not a file of its own is refused, and what it
    // leads to is left as it was.
    void lockFileTakenForNothingElse()
    {
        QFETCH(Occupant, occupant);
        QTemporaryDir scratch;
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        const QString victim = outside + QStringLiteral("/victim");
        QVERIFY(QDir().mkpath(outside));
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("outside bytes") == 13);
        }
        QString why;
        if (!Occupants::canPlant(occupant, scratch.path(), &why))
            QSKIP(qPrintable(why));
        const QString path = scratch.filePath(QStringLiteral("instance-lockfile"));
        QVERIFY(Occupants::plant(path, occupant, outside));
        const QString victimMetadata = Occupants::metadataOf(victim);

        QFile file(path);
        FileLock lock(file);
        QString error;
        QVERIFY(!lock.open(QIODevice::ReadWrite, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!file.isOpen());
        QCOMPARE(readAll(victim), QByteArray("outside bytes"));
        QCOMPARE(Occupants::metadataOf(victim), victimMetadata);
    }

    void lockFileOfAnotherUserRefused()
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("instance-lockfile"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (!giveToTheSystem(path))
            QSKIP("this system keeps every file as the caller's own (Wine gives files the user of the process)");
        QFile file(path);
        FileLock lock(file);
        QString error;
        QVERIFY(!lock.open(QIODevice::ReadWrite, &error));
        QCOMPARE(error, QStringLiteral("belongs to S-1-5-18"));
    }

    // The named mutexes hold the lock, so the file is opened for reading only: its handle grants
    // no writing, and a read-only lock file of this user's serves as well.
    void lockFileOpenedWithoutWriteAccess()
    {
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("instance-lockfile"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_READONLY));
        const auto writable = qScopeGuard([&path] { SetFileAttributesW(native(path).c_str(), FILE_ATTRIBUTE_NORMAL); });
        QFile file(path);
        FileLock lock(file);
        QString error;
        QVERIFY2(lock.open(QIODevice::ReadWrite, &error), qPrintable(error));
        const ACCESS_MASK granted = grantedAccess(HANDLE(_get_osfhandle(file.handle())));
        QVERIFY2(granted & FILE_READ_DATA, qPrintable(QString::number(granted, 16)));
        QVERIFY2(!(granted & (FILE_WRITE_DATA | FILE_APPEND_DATA)), qPrintable(QString::number(granted, 16)));
        QVERIFY2(lock.acquire(FileLock::Kind::Write, false, &error), qPrintable(error));
        QVERIFY(lock.release(&error));
    }

    void lockFileMustBeARegularFile_data()
    {
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<QString>("reason");
        // The system refuses to open a folder as a file before the lock looks at it.
        QTest::newRow("folder") << QStringLiteral("folder") << systemText(ERROR_ACCESS_DENIED);
        // These open as files do, and only the lock's own check refuses them.
        QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("not a regular file");
        QTest::newRow("named pipe") << QStringLiteral("pipe") << QStringLiteral("not a regular file");
    }

    void lockFileMustBeARegularFile()
    {
        QFETCH(QString, occupant);
        QFETCH(QString, reason);
        QString path = m_dir.path();
        WinHandle pipe;
        if (occupant == QLatin1String("device")) {
            path = QStringLiteral("//./NUL");
        } else if (occupant == QLatin1String("pipe")) {
            path = QStringLiteral("//./pipe/varnok-lock-test-%1").arg(GetCurrentProcessId());
            pipe.reset(CreateNamedPipeW(native(path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr));
            QVERIFY(pipe.isValid());
        }

        QFile file(path);
        FileLock lock(file);
        QString error;
        QVERIFY(!lock.open(QIODevice::ReadWrite, &error));
        QCOMPARE(error, reason);
        QVERIFY(!file.isOpen());
    }
};

QTEST_GUILESS_MAIN(WinFileLockTest)
#include "tst_winfilelock.moc"
