#include "filelock.h"
#include "systemerror_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QVariant>

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <memory>
#include <vector>

// The lock is a set of named mutexes beside the file, which Windows marks abandoned when
// their holder dies: a writer mutex that serialises every change of the lock, and up to 64
// numbered reader mutexes, one held by each reader. A writer holds the writer mutex and every
// reader mutex that exists.

namespace {

constexpr int kMaxReaders = 64;

// The file is opened through a handle of its own, which leaves the QFile without a name; the
// name the mutexes are called after travels with the file object instead.
const char kLockNameProperty[] = "varnokLockFileName";

struct Mutexes {
    WinHandle writer;
    WinHandle reader;
    std::vector<WinHandle> readers;
    std::wstring baseName;
};

// The header keeps no room for system state, so each lock's mutexes are found by its address.
QMutex statesGuard;
std::map<const FileLock *, Mutexes> states;

Mutexes &mutexesOf(const FileLock *lock)
{
    QMutexLocker locker(&statesGuard);
    return states[lock];
}

WinHandle createMutex(const std::wstring &name, QString *error)
{
    WinHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex.isValid())
        *error = QStringLiteral("CreateMutex failed: %1").arg(SystemError::lastErrorText());
    return mutex;
}

// Null, silently, when the mutex does not exist.
WinHandle openMutex(const std::wstring &name, QString *error)
{
    WinHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
    if (!mutex.isValid() && GetLastError() != ERROR_FILE_NOT_FOUND)
        *error = QStringLiteral("OpenMutex failed: %1").arg(SystemError::lastErrorText());
    return mutex;
}

enum class Wait { Taken, Busy, Failed };

// Abandoned counts as taken: the holder died, and the lock is free again.
Wait waitFor(HANDLE mutex, DWORD milliseconds, QString *error)
{
    switch (WaitForSingleObject(mutex, milliseconds)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return Wait::Taken;
    case WAIT_TIMEOUT:
        return Wait::Busy;
    default:
        *error = QStringLiteral("WaitForSingleObject failed: %1").arg(SystemError::lastErrorText());
        return Wait::Failed;
    }
}

void releaseAndClose(WinHandle &mutex)
{
    if (mutex.isValid()) {
        ReleaseMutex(mutex.get());
        mutex.reset();
    }
}

std::wstring readerName(const Mutexes &mutexes, int number)
{
    return mutexes.baseName + std::to_wstring(number);
}

bool takeReadLock(Mutexes &mutexes, QString *error)
{
    for (int number = 0; number < kMaxReaders; ++number) {
        const std::wstring name = readerName(mutexes, number);
        WinHandle existing = openMutex(name, error);
        if (!existing.isValid()) {
            if (!error->isEmpty())
                return false;
            // The first free number: a reader mutex of this lock's own.
            WinHandle created = createMutex(name, error);
            if (created.isValid() && waitFor(created.get(), 0, error) == Wait::Taken) {
                mutexes.reader = std::move(created);
                return true;
            }
            if (error->isEmpty())
                *error = QStringLiteral("reader mutex taken while creating it");
            return false;
        }
        if (waitFor(existing.get(), 0, error) == Wait::Taken) {
            mutexes.reader = std::move(existing);
            return true;
        }
        error->clear();
    }
    *error = QStringLiteral("too many readers");
    return false;
}

bool takeWriteLock(Mutexes &mutexes, DWORD wait, QString *error)
{
    for (int number = 0; number < kMaxReaders; ++number) {
        WinHandle reader = openMutex(readerName(mutexes, number), error);
        if (reader.isValid())
            mutexes.readers.push_back(std::move(reader));
        else if (!error->isEmpty())
            return false;
    }
    if (mutexes.readers.empty())
        return true;
    std::vector<HANDLE> readers;
    for (const WinHandle &reader : mutexes.readers)
        readers.push_back(reader.get());
    const DWORD result = WaitForMultipleObjects(DWORD(readers.size()), readers.data(), TRUE, wait);
    if (result < WAIT_OBJECT_0 + DWORD(mutexes.readers.size())
        || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + DWORD(mutexes.readers.size())))
        return true;
    if (result != WAIT_TIMEOUT)
        *error = QStringLiteral("WaitForMultipleObjects failed: %1").arg(SystemError::lastErrorText());
    return false;
}

void dropAll(Mutexes &mutexes)
{
    releaseAndClose(mutexes.reader);
    for (WinHandle &reader : mutexes.readers)
        releaseAndClose(reader);
    mutexes.readers.clear();
}

// The SID a token holds under `informationClass` (TokenUser, TokenOwner), in a buffer of its own.
std::vector<BYTE> tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS informationClass)
{
    DWORD size = 0;
    GetTokenInformation(token, informationClass, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, informationClass, buffer.data(), size, &size))
        return {};
    return buffer;
}

// Whether the file belongs to this process's user, or to the owner the system gives what this
// process creates (the token's default owner, which for an elevated administrator may be the
// Administrators group), so that the lock file it made itself always passes. A volume that keeps
// no owners (FAT32, exFAT: no FILE_PERSISTENT_ACLS) has no one else's file to tell apart.
bool ownedByThisUser(HANDLE file, QString *error)
{
    DWORD volumeFlags = 0;
    if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &volumeFlags, nullptr, 0)
        && !(volumeFlags & FILE_PERSISTENT_ACLS))
        return true;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                         nullptr, &descriptor);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        *error = QStringLiteral("cannot read the owner: %1").arg(SystemError::lastErrorText());
        return false;
    }
    const std::unique_ptr<void, decltype(&LocalFree)> ownedDescriptor(descriptor, &LocalFree);
    HANDLE tokenHandle = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &tokenHandle)) {
        *error = QStringLiteral("cannot read this process's user: %1").arg(SystemError::lastErrorText());
        return false;
    }
    const WinHandle token(tokenHandle);
    const std::vector<BYTE> user = tokenSid(token.get(), TokenUser);
    const std::vector<BYTE> defaultOwner = tokenSid(token.get(), TokenOwner);
    if ((!user.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_USER *>(user.data())->User.Sid))
        || (!defaultOwner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER *>(defaultOwner.data())->Owner)))
        return true;
    wchar_t *text = nullptr;
    const QString who = ConvertSidToStringSidW(owner, &text) ? QString::fromWCharArray(text) : QStringLiteral("someone else");
    LocalFree(text);
    *error = QStringLiteral("belongs to %1").arg(who);
    return false;
}

} // namespace

bool FileLock::openLockFile(QFile &file, QIODevice::OpenMode mode, QString *error)
{
    error->clear();
    const bool creating = (mode & QIODevice::WriteOnly) != 0;
    const QString absolutePath = QFileInfo(file.fileName()).absoluteFilePath();
    const std::wstring name = QDir::toNativeSeparators(absolutePath).toStdWString();
    // Read access only: the named mutexes carry the lock, and nothing is ever written to the
    // file. The name itself is opened, never what a reparse point there leads to.
    WinHandle handle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, creating ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.isValid()) {
        *error = SystemError::lastErrorText();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!WinFile::isRegularFile(handle.get(), &information)) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    // A second name would make someone else's file, reached through it, stand in for the lock.
    if (information.nNumberOfLinks != 1) {
        *error = QStringLiteral("has %1 names").arg(information.nNumberOfLinks);
        return false;
    }
    if (!ownedByThisUser(handle.get(), error))
        return false;
    if (!WinFile::adopt(file, std::move(handle), QIODevice::ReadOnly, error))
        return false;
    file.setProperty(kLockNameProperty, absolutePath);
    return true;
}

FileLock::FileLock(QFile &file)
    : m_file(file)
{
}

FileLock::~FileLock()
{
    QMutexLocker locker(&statesGuard);
    const auto found = states.find(this);
    if (found == states.end())
        return;
    dropAll(found->second);
    releaseAndClose(found->second.writer);
    states.erase(found);
}

bool FileLock::acquire(Kind kind, bool block, QString *error)
{
    error->clear();
    Mutexes &mutexes = mutexesOf(this);
    if (mutexes.baseName.empty()) {
        const QString path = m_file.property(kLockNameProperty).toString().toLower();
        // Without a name every lock would share one set of mutexes.
        if (path.isEmpty()) {
            *error = QStringLiteral("the file was not opened as a lock file");
            return false;
        }
        mutexes.baseName = (QStringLiteral("QtLockedFile mutex ") + path).toStdWString();
    }
    if (!mutexes.writer.isValid() && !(mutexes.writer = createMutex(mutexes.baseName, error)).isValid())
        return false;

    const DWORD wait = block ? INFINITE : 0;
    const Wait writer = waitFor(mutexes.writer.get(), wait, error);
    if (writer != Wait::Taken)
        return false;

    if (kind == Kind::Read) {
        const bool taken = takeReadLock(mutexes, error);
        ReleaseMutex(mutexes.writer.get());
        return taken;
    }
    if (takeWriteLock(mutexes, wait, error))
        return true;
    dropAll(mutexes);
    ReleaseMutex(mutexes.writer.get());
    return false;
}

bool FileLock::release(QString *error)
{
    error->clear();
    Mutexes &mutexes = mutexesOf(this);
    const bool writing = !mutexes.reader.isValid();
    dropAll(mutexes);
    if (writing && mutexes.writer.isValid())
        ReleaseMutex(mutexes.writer.get());
    return true;
}
