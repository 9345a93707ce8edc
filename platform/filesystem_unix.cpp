#include "filesystem.h"

#include <QFile>

#include <sys/stat.h>

namespace {

constexpr quint32 kReadOnly = 0x1;
constexpr quint32 kUnixExtension = 0x8000;
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWriteBits = 0222;

} // namespace

namespace FileSystem {

bool createDirectory(const QString &path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
}

bool setAttributes(const QString &path, quint32 attributes)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    // Only regular files take modes: a link or special file placed here is left as it is.
    if (::lstat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;

    mode_t mode = status.st_mode & kPermissionBits;
    const mode_t archivedMode = mode_t(attributes >> 16);
    if ((attributes & kUnixExtension) != 0 && archivedMode != 0)
        mode = archivedMode & kPermissionBits; // never set-id or sticky bits
    if ((attributes & kReadOnly) != 0)
        mode &= ~kWriteBits;
    return ::chmod(name.constData(), mode) == 0;
}

} // namespace FileSystem
