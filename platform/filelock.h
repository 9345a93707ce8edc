#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

class QFile;

// A shared (read) or exclusive (write) lock on an open file that other processes respect
// and that the system drops when its holder dies, however it dies.
class FileLock
{
public:
    enum class Kind { Read, Write };

    explicit FileLock(QFile &file);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Opens the file, creating it when missing, as a file to lock: never through a link, and only
    // when it is a regular file of this user's, so that nobody else's file is locked up or stands
    // in for the lock. On failure the file stays closed and `error` says why. Where the lock is
    // not held on the file itself (Windows: named mutexes), it is opened for reading only,
    // whatever `mode` asks beyond creating it.
    bool open(QIODevice::OpenMode mode, QString *error);

    // Waits for conflicting holders when `block`, else gives up at once. Returns false when
    // the lock was not taken; `error` is left empty when another holder was the reason.
    bool acquire(Kind kind, bool block, QString *error);
    // Returns false, with the system's reason, when the lock could not be given up whole.
    bool release(QString *error);

private:
    // What the system keeps for this lock, which differs by system.
    struct State;
    std::unique_ptr<State> m_state;
};
