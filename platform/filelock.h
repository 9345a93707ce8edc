#pragma once

#include <QString>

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

    // Waits for conflicting holders when `block`, else gives up at once. Returns false when
    // the lock was not taken; `error` is left empty when another holder was the reason.
    bool acquire(Kind kind, bool block, QString *error);
    bool release(QString *error);

private:
    QFile &m_file;
};
