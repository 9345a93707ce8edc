#include "qtlockedfile.h"

#include <QtDebug>

namespace QtLP_Private {

QtLockedFile::QtLockedFile()
    : m_fileLock(*this)
{
}

QtLockedFile::QtLockedFile(const QString &name)
    : QFile(name)
    , m_fileLock(*this)
{
}

QtLockedFile::~QtLockedFile()
{
    if (isOpen())
        unlock();
}

bool QtLockedFile::open(OpenMode mode)
{
    if (mode & QIODevice::Truncate) {
        qWarning("QtLockedFile::open(): Truncate mode not allowed.");
        return false;
    }
    QString error;
    if (!m_fileLock.open(mode, &error)) {
        setErrorString(error);
        return false;
    }
    return true;
}

bool QtLockedFile::lock(LockMode mode, bool block)
{
    if (!isOpen()) {
        qWarning("QtLockedFile::lock(): file is not opened");
        return false;
    }
    if (mode == LockNone)
        return unlock();
    if (mode == m_currentLockMode)
        return true;
    if (m_currentLockMode != LockNone)
        unlock();

    QString error;
    if (!m_fileLock.acquire(mode == LockRead ? FileLock::Kind::Read : FileLock::Kind::Write, block, &error)) {
        if (!error.isEmpty())
            qWarning("QtLockedFile::lock(): %s", qUtf8Printable(error));
        return false;
    }
    m_currentLockMode = mode;
    return true;
}

bool QtLockedFile::unlock()
{
    if (!isOpen()) {
        qWarning("QtLockedFile::unlock(): file is not opened");
        return false;
    }
    if (!isLockHeld())
        return true;

    QString error;
    if (!m_fileLock.release(&error)) {
        qWarning("QtLockedFile::unlock(): %s", qUtf8Printable(error));
        return false;
    }
    m_currentLockMode = LockNone;
    return true;
}

bool QtLockedFile::isLockHeld() const
{
    return m_currentLockMode != LockNone;
}

QtLockedFile::LockMode QtLockedFile::lockMode() const
{
    return m_currentLockMode;
}

} // namespace QtLP_Private
