#include "filelock.h"
#include "systemerror_win.h"
#include "winfile_win.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QVariant>

#include <map>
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

} // namespace

bool FileLock::openLockFile(QFile &file, QIODevice::OpenMode mode, QString *error)
{
    error->clear();
    const bool writing = (mode & QIODevice::WriteOnly) != 0;
    const QString absolutePath = QFileInfo(file.fileName()).absoluteFilePath();
    const std::wstring name = QDir::toNativeSeparators(absolutePath).toStdWString();
    // The name itself is opened, never what a reparse point there leads to.
    WinHandle handle(CreateFileW(name.c_str(), GENERIC_READ | (writing ? GENERIC_WRITE : 0),
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 writing ? OPEN_ALWAYS : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.isValid()) {
        *error = SystemError::lastErrorText();
        return false;
    }
    if (!WinFile::isRegularFile(handle.get())) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    if (!WinFile::adopt(file, std::move(handle), mode, error))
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
