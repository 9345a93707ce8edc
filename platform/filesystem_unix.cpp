#include "filesystem.h"
#include "filesystemhook.h"
#include "filesystemnames.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kReadOnly = 0x1;
constexpr quint32 kUnixExtension = 0x8000;
constexpr mode_t kPermissionBits = 0777;
constexpr mode_t kWriteBits = 0222;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
};

QString errorText(int code)
{
    return qt_error_string(code);
}

// The levels of a relative path as the system names them; empty, with the reason in `error`,
// when one of them could climb, stay in place, or is a name the rule refuses.
std::optional<QList<QByteArray>> levelsOf(const QString &relativePath, QString *error)
{
    const std::optional<QStringList> levels = FileSystemNames::levelsOf(relativePath, error);
    if (!levels)
        return std::nullopt;
    QList<QByteArray> encoded;
    for (const QString &level : *levels)
        encoded.append(QFile::encodeName(level));
    return encoded;
}

Descriptor openBase(const QString &baseDir)
{
    return Descriptor(::open(QFile::encodeName(baseDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// One level down from parent without following a link; with `create`, a missing level is
// made and a link there replaced by a directory.
Descriptor enterLevel(int parent, const QByteArray &name, bool create)
{
    Descriptor level(::openat(parent, name.constData(), kDirectoryFlags));
    if (level.isValid() || !create)
        return level;

    struct stat status {};
    if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            errno = ENOTDIR;
            return Descriptor();
        }
        if (::unlinkat(parent, name.constData(), 0) != 0)
            return Descriptor();
    } else if (errno != ENOENT) {
        return Descriptor();
    }
    // Someone else may create the level between the two calls: the open below still refuses a link.
    if (::mkdirat(parent, name.constData(), 0777) != 0 && errno != EEXIST)
        return Descriptor();
    return Descriptor(::openat(parent, name.constData(), kDirectoryFlags));
}

Descriptor walk(Descriptor directory, const QList<QByteArray> &levels, bool create)
{
    for (const QByteArray &level : levels) {
        if (!directory.isValid())
            break;
        directory = enterLevel(directory.get(), level, create);
    }
    return directory;
}

struct Location {
    Descriptor parent;
    QByteArray name;
};

// The directory holding the last level of relativePath, and that level's name.
std::optional<Location> locate(const QString &baseDir, const QString &relativePath, bool create, QString *error)
{
    std::optional<QList<QByteArray>> levels = levelsOf(relativePath, error);
    if (!levels)
        return std::nullopt;
    const QByteArray name = levels->takeLast();
    Descriptor parent = walk(openBase(baseDir), *levels, create);
    if (!parent.isValid()) {
        *error = errorText(errno);
        return std::nullopt;
    }
    return Location{std::move(parent), name};
}

bool adopt(QFile &file, Descriptor descriptor, QIODevice::OpenMode mode)
{
    if (!file.open(descriptor.get(), mode, QFileDevice::AutoCloseHandle))
        return false;
    descriptor.release();
    return true;
}

Descriptor createExclusively(int parent, const QByteArray &name, int extraFlags)
{
    return Descriptor(::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0666));
}

bool isRunningProgram(int parent, const char *name)
{
    const Descriptor probe(::openat(parent, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return !probe.isValid() && errno == ETXTBSY;
}

// The mask is read without changing it, so threads creating files meanwhile are not affected.
mode_t creationMask()
{
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
                if (line.startsWith("Umask:"))
                    return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
            }
        }
        const mode_t current = ::umask(022);
        ::umask(current);
        return current;
    }();
    return mask;
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error)
{
    std::optional<QList<QByteArray>> levels = levelsOf(relativeDir, error);
    if (!levels)
        return false;
    if (!walk(openBase(baseDir), *levels, true).isValid()) {
        *error = errorText(errno);
        return false;
    }
    return true;
}

bool createFreshFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> location = locate(baseDir, relativePath, true, error);
    if (!location)
        return false;
    const int parent = location->parent.get();
    const char *name = location->name.constData();

    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) {
            *error = errorText(EISDIR);
            return false;
        }
        // Windows cannot replace a program that runs; a running program's file stays here too.
        if (S_ISREG(status.st_mode) && isRunningProgram(parent, name)) {
            *error = errorText(ETXTBSY);
            return false;
        }
        if (::unlinkat(parent, name, 0) != 0) {
            *error = errorText(errno);
            return false;
        }
    }
    FileSystemHook::levelsHeld(relativePath);
    Descriptor created = createExclusively(parent, location->name, 0);
    if (!created.isValid()) {
        *error = errorText(errno);
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself and not lost in a flush
    // at close, which reports nothing.
    if (!adopt(file, std::move(created), QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath)
{
    QString unreported;
    std::optional<Location> location = locate(baseDir, relativePath, false, &unreported);
    if (!location)
        return false;
    Descriptor opened(::openat(location->parent.get(), location->name.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!opened.isValid() || ::fstat(opened.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    return adopt(file, std::move(opened), QIODevice::ReadOnly);
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName)
{
    QString unreported;
    std::optional<Location> location = locate(baseDir, fileName, false, &unreported);
    if (!location)
        return false;
    const int parent = location->parent.get();
    const char *name = location->name.constData();

    Descriptor opened(::openat(parent, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    const bool usable = opened.isValid() && ::fstat(opened.get(), &status) == 0 && S_ISREG(status.st_mode)
                        && status.st_nlink == 1;
    if (!usable) {
        opened = Descriptor();
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && (S_ISDIR(status.st_mode) || ::unlinkat(parent, name, 0) != 0)) {
            return false;
        }
        opened = createExclusively(parent, location->name, O_APPEND);
        if (!opened.isValid())
            return false;
    }
    return adopt(file, std::move(opened), QIODevice::WriteOnly | QIODevice::Append);
}

bool setAttributes(QFile &file, quint32 attributes)
{
    struct stat status {};
    // Only regular files take modes: a file opened otherwise is left as it is.
    if (!file.isOpen() || ::fstat(file.handle(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;

    mode_t mode = status.st_mode & kPermissionBits;
    const mode_t archivedMode = mode_t(attributes >> 16);
    if ((attributes & kUnixExtension) != 0 && archivedMode != 0)
        mode = archivedMode & kPermissionBits & ~creationMask(); // never set-id or sticky bits
    if ((attributes & kReadOnly) != 0)
        mode &= ~kWriteBits;
    return ::fchmod(file.handle(), mode) == 0;
}

} // namespace FileSystem
