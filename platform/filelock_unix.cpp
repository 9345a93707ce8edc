#include "filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace {

// Open-file-description locks: owned by this open file rather than by the whole process,
// so two lock objects in one process exclude each other, and closing some other descriptor
// of the same file does not silently drop the lock. The kernel releases them when the
// last descriptor closes, including at process death.
bool setLock(int fd, short type, bool block, QString *error)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0;
    int result;
    do {
        result = ::fcntl(fd, block ? F_OFD_SETLKW : F_OFD_SETLK, &region);
    } while (result == -1 && errno == EINTR);
    if (result == 0)
        return true;
    if (!block && (errno == EAGAIN || errno == EACCES))
        return false;
    *error = QStringLiteral("fcntl failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

} // namespace

FileLock::FileLock(QFile &file)
    : m_file(file)
{
}

FileLock::~FileLock() = default;

bool FileLock::acquire(Kind kind, bool block, QString *error)
{
    error->clear();
    return setLock(m_file.handle(), kind == Kind::Read ? F_RDLCK : F_WRLCK, block, error);
}

bool FileLock::release(QString *error)
{
    error->clear();
    return setLock(m_file.handle(), F_UNLCK, false, error);
}
