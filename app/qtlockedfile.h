#pragma once

#include "filelock.h"

#include <QFile>

namespace QtLP_Private {

// A file whose lock other processes see: many readers or one writer at a time. The lock
// belongs to this object and is released when it is destroyed or its process dies.
class QtLockedFile : public QFile
{
public:
    enum LockMode { LockNone = 0, LockRead = 1, LockWrite = 2 };

    QtLockedFile();
    explicit QtLockedFile(const QString &name);
    ~QtLockedFile() override;

    // Truncating would destroy what another holder may be reading, so it is refused. Only a
    // regular file of this user's, never one behind a link, is opened; errorString() says why not.
    bool open(OpenMode mode) override;

    bool lock(LockMode mode, bool block = true);
    bool unlock();
    bool isLockHeld() const;
    LockMode lockMode() const;

private:
    FileLock m_fileLock;
    LockMode m_currentLockMode = LockNone;
};

} // namespace QtLP_Private
