#include "filelock.h"
#include "systemerror_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

namespace {

constexpr int kMaxReaders = 64;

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

// Keeps the first reason when several releases fail.
bool releaseMutex(HANDLE mutex, QString *error)
{
    if (ReleaseMutex(mutex))
        return true;
    if (error->isEmpty())
        *error = QStringLiteral("ReleaseMutex failed: %1").arg(SystemError::lastErrorText());
    return false;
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

// A set of named mutexes beside the file, which Windows marks abandoned when their holder dies: a
// writer mutex that serialises every change of the lock, and up to 64 numbered reader mutexes,
// one held by each reader. A writer holds the writer mutex and every reader mutex that exists.
struct FileLock::State {
    explicit State(QFile &lockFile)
        : file(lockFile)
    {
    }

    std::wstring readerName(int number) const { return baseName + std::to_wstring(number); }

    bool takeReadLock(QString *error)
    {
        for (int number = 0; number < kMaxReaders; ++number) {
            const std::wstring name = readerName(number);
            WinHandle existing = openMutex(name, error);
            if (!existing.isValid()) {
                if (!error->isEmpty())
                    return false;
                // The first free number: a reader mutex of this lock's own.
                WinHandle created = createMutex(name, error);
                if (created.isValid() && waitFor(created.get(), 0, error) == Wait::Taken) {
                    reader = std::move(created);
                    return true;
                }
                if (error->isEmpty())
                    *error = QStringLiteral("reader mutex taken while creating it");
                return false;
            }
            if (waitFor(existing.get(), 0, error) == Wait::Taken) {
                reader = std::move(existing);
                return true;
            }
            error->clear();
        }
        *error = QStringLiteral("too many readers");
        return false;
    }

    // Holds every reader mutex there is, or none.
    bool takeWriteLock(DWORD wait, QString *error)
    {
        std::vector<WinHandle> opened;
        for (int number = 0; number < kMaxReaders; ++number) {
            WinHandle existing = openMutex(readerName(number), error);
            if (existing.isValid())
                opened.push_back(std::move(existing));
            else if (!error->isEmpty())
                return false;
        }
        if (opened.empty())
            return true;
        std::vector<HANDLE> handles;
        for (const WinHandle &mutex : opened)
            handles.push_back(mutex.get());
        const DWORD count = DWORD(handles.size());
        const DWORD result = WaitForMultipleObjects(count, handles.data(), TRUE, wait);
        if (result < WAIT_OBJECT_0 + count || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count)) {
            readers = std::move(opened);
            return true;
        }
        if (result != WAIT_TIMEOUT)
            *error = QStringLiteral("WaitForMultipleObjects failed: %1").arg(SystemError::lastErrorText());
        return false;
    }

    // Lets go of every reader mutex held, even past one that fails; one that fails stays held,
    // so that the thread holding it can give it back later.
    bool dropReaders(QString *error)
    {
        bool released = true;
        if (reader.isValid()) {
            if (releaseMutex(reader.get(), error))
                reader.reset();
            else
                released = false;
        }
        std::vector<WinHandle> kept;
        for (WinHandle &held : readers) {
            if (!releaseMutex(held.get(), error)) {
                kept.push_back(std::move(held));
                released = false;
            }
        }
        readers = std::move(kept);
        return released;
    }

    QFile &file;
    // After the file's absolute path, which the file, opened through a handle of its own, no
    // longer carries as its name; empty until it is opened.
    std::wstring baseName;
    WinHandle writer;
    bool writing = false;            // the writer mutex is held past acquire()
    WinHandle reader;                // a reader's own reader mutex
    std::vector<WinHandle> readers;  // a writer's hold on every reader mutex
};

FileLock::FileLock(QFile &file)
    : m_state(new State(file))
{
}

FileLock::~FileLock()
{
    QString ignored;
    release(&ignored);
}

bool FileLock::open(QIODevice::OpenMode mode, QString *error)
{
    error->clear();
    QFile &file = m_state->file;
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
    m_state->baseName = (QStringLiteral("QtLockedFile mutex ") + absolutePath.toLower()).toStdWString();
    return true;
}

bool FileLock::acquire(Kind kind, bool block, QString *error)
{
    error->clear();
    State &state = *m_state;
    // Without a name every lock would share one set of mutexes.
    if (state.baseName.empty()) {
        *error = QStringLiteral("the file was not opened as a lock file");
        return false;
    }
    if (!state.writer.isValid() && !(state.writer = createMutex(state.baseName, error)).isValid())
        return false;

    const DWORD wait = block ? INFINITE : 0;
    if (waitFor(state.writer.get(), wait, error) != Wait::Taken)
        return false;

    if (kind == Kind::Read) {
        bool taken = state.takeReadLock(error);
        if (!releaseMutex(state.writer.get(), error) && taken) {
            state.dropReaders(error);
            taken = false;
        }
        return taken;
    }
    if (state.takeWriteLock(wait, error)) {
        state.writing = true;
        return true;
    }
    releaseMutex(state.writer.get(), error);
    return false;
}

bool FileLock::release(QString *error)
{
    error->clear();
    State &state = *m_state;
    bool released = state.dropReaders(error);
    if (state.writing) {
        if (releaseMutex(state.writer.get(), error))
            state.writing = false;
        else
            released = false;
    }
    return released;
}
