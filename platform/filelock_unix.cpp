#include "filelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// Open-file-description locks live on the open file itself.
struct FileLock::State {
    QFile &file;
};

FileLock::FileLock(QFile &file)
    : m_state(new State{file})
{
}

FileLock::~FileLock() = default;

bool FileLock::open(QIODevice::OpenMode mode, QString *error)
{
    error->clear();
    QFile &file = m_state->file;
    const int access = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR
                       : (mode & QIODevice::WriteOnly)                        ? O_WRONLY
                                                                               : O_RDONLY;
    const int creating = access == O_RDONLY ? 0 : O_CREAT;
    // Non-blocking, so that a FIFO under the name cannot hold the opening up.
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          access | creating | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    struct stat checked {};
    if (::fstat(fd, &checked) != 0)
        *error = systemError();
    else if (!S_ISREG(checked.st_mode))
        *error = QStringLiteral("not a regular file");
    else if (checked.st_uid != ::geteuid())
        *error = QStringLiteral("belongs to user %1").arg(checked.st_uid);
    // Opened once more by name, so that the file keeps its name, and not through an override
    // that may be what called this; it must still be the file checked.
    else if (!file.QFile::open(mode))
        *error = file.errorString();
    else {
        struct stat opened {};
        if (::fstat(file.handle(), &opened) != 0 || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
            file.close();
            *error = QStringLiteral("replaced while being opened");
        }
    }
    ::close(fd);
    return error->isEmpty();
}

bool FileLock::acquire(Kind kind, bool block, QString *error)
{
    error->clear();
    return setLock(m_state->file.handle(), kind == Kind::Read ? F_RDLCK : F_WRLCK, block, error);
}

bool FileLock::release(QString *error)
{
    error->clear();
    return setLock(m_state->file.handle(), F_UNLCK, false, error);
}
