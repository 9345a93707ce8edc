#include "filesystem.h"
#include "filesystemdetail.h"
#include "filesystemseams.h"
#include "filesystemnames.h"

#include <QFile>
#include <QScopeGuard>
#include <QStringList>

#include <cerrno>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// Every level below the base is opened with openat relative to the descriptor of the level above,
// with O_DIRECTORY and O_NOFOLLOW, so a link at a level is never followed unseen: it is entered
// only where its owner is this process's user, and the levels stay open until the call is done. Linux has no share modes, so another program
// may still rename a level meanwhile; what the call makes, renames or removes in the last level
// goes through that level's descriptor all the same (openat with O_EXCL, renameat2 with
// RENAME_NOREPLACE, unlinkat), into that folder wherever it now stands and never through a link.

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

// "<path>: <reason>", the reason taken from the call that failed.
QString failure(const QString &shown, int code)
{
    return QStringLiteral("%1: %2").arg(shown, qt_error_string(code));
}

QString shownPath(const QString &baseDir, const QStringList &levels, int depth)
{
    return depth == 0 ? baseDir : baseDir + QLatin1Char('/') + levels.mid(0, depth).join(QLatin1Char('/'));
}

Descriptor openBase(const QString &baseDir, QString *error)
{
    Descriptor base(::open(QFile::encodeName(baseDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.isValid())
        *error = failure(baseDir, errno);
    return base;
}

// A link at a level is entered only where this process's user made it, the owner the kernel's
// protected_symlinks rule trusts a link by; it is looked at again once entered, so that a link
// swapped for another meanwhile is not taken for the one that was checked.
Descriptor enterOwnLink(int parent, const QByteArray &name, const QString &shown, QString *error)
{
    struct stat link {};
    if (::fstatat(parent, name.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = failure(shown, errno);
        return Descriptor();
    }
    if (!S_ISLNK(link.st_mode)) {
        *error = failure(shown, ENOTDIR);
        return Descriptor();
    }
    if (link.st_uid != ::geteuid()) {
        *error = QStringLiteral("%1: is a link another user made, which the installer does not follow").arg(shown);
        return Descriptor();
    }
    Descriptor level(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!level.isValid()) {
        *error = failure(shown, errno);
        return level;
    }
    struct stat again {};
    if (::fstatat(parent, name.constData(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != link.st_ino
        || again.st_dev != link.st_dev || again.st_uid != link.st_uid) {
        *error = QStringLiteral("%1: the link changed while it was entered").arg(shown);
        return Descriptor();
    }
    return level;
}

// One level down from parent, never through a link but the installer's own; with `create`, a
// missing level is made. `created` tells whether this call made it.
Descriptor enterLevel(int parent, const QByteArray &name, const QString &shown, bool create, bool *created, QString *error)
{
    *created = false;
    Descriptor level(::openat(parent, name.constData(), kDirectoryFlags));
    if (level.isValid())
        return level;
    if (errno == ELOOP || errno == ENOTDIR)
        return enterOwnLink(parent, name, shown, error);
    if (errno != ENOENT || !create) {
        *error = failure(shown, errno);
        return level;
    }
    if (::mkdirat(parent, name.constData(), 0777) == 0) {
        *created = true;
    } else if (errno != EEXIST) {
        *error = failure(shown, errno);
        return Descriptor();
    }
    // Someone else may make the level between the two calls: it is entered as any level is.
    level = Descriptor(::openat(parent, name.constData(), kDirectoryFlags));
    if (!level.isValid() && !*created && (errno == ELOOP || errno == ENOTDIR))
        return enterOwnLink(parent, name, shown, error);
    if (!level.isValid())
        *error = failure(shown, errno);
    return level;
}

// Enters every level of `levels` below the base; the levels made are appended to `made`.
Descriptor walk(const QString &baseDir, const QStringList &levels, bool create, QStringList *made, QString *error)
{
    Descriptor directory = openBase(baseDir, error);
    for (int depth = 0; depth < levels.size() && directory.isValid(); ++depth) {
        bool created = false;
        directory = enterLevel(directory.get(), QFile::encodeName(levels.at(depth)),
                               shownPath(baseDir, levels, depth + 1), create, &created, error);
        if (created && made)
            made->append(levels.mid(0, depth + 1).join(QLatin1Char('/')));
    }
    return directory;
}

struct Location {
    Descriptor parent;
    QByteArray name;
    QString shown;
};

// The directory holding the last level of relativePath, and that level's name.
std::optional<Location> locate(const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<QStringList> levels =
        FileSystemNames::levelsOf(relativePath, error, FileSystemNames::Accepting::InstallersOwnNames);
    if (!levels)
        return std::nullopt;
    const QString shown = shownPath(baseDir, *levels, levels->size());
    const QByteArray name = QFile::encodeName(levels->takeLast());
    Descriptor parent = walk(baseDir, *levels, false, nullptr, error);
    if (!parent.isValid())
        return std::nullopt;
    return Location{std::move(parent), name, shown};
}

bool adopt(QFile &file, Descriptor descriptor, QIODevice::OpenMode mode, const QString &shown, QString *error)
{
    if (!file.open(descriptor.get(), mode, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("%1: %2").arg(shown, file.errorString());
        return false;
    }
    descriptor.release();
    return true;
}

Descriptor createExclusively(int parent, const QByteArray &name, int extraFlags)
{
    return Descriptor(::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0666));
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

FileSystem::FileIdentity identityOfStatus(const struct stat &status)
{
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

} // namespace

namespace FileSystem {

bool makeDirectories(const QString &baseDir, const QString &relativeDir, QString *error, QStringList *made)
{
    const std::optional<QStringList> levels = FileSystemNames::levelsOf(relativeDir, error);
    return levels && walk(baseDir, *levels, true, made, error).isValid();
}

bool createNewFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> location = locate(baseDir, relativePath, error);
    if (!location)
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    Descriptor created = createExclusively(location->parent.get(), location->name, 0);
    if (!created.isValid()) {
        *error = failure(location->shown, errno);
        return false;
    }
    // Unbuffered, so a failing write is reported by the write itself and not lost in a flush
    // at close, which reports nothing.
    return adopt(file, std::move(created), QIODevice::WriteOnly | QIODevice::Unbuffered, location->shown, error);
}

std::optional<Entry> Detail::entryBelowEnteredLevels(const QString &baseDir, const QString &relativePath, bool *entered,
                                                    QString *error)
{
    const std::optional<Location> location = locate(baseDir, relativePath, error);
    *entered = location.has_value();
    if (!location)
        return std::nullopt;
    struct stat status {};
    if (::fstatat(location->parent.get(), location->name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Entry{};
        *error = failure(location->shown, errno);
        return std::nullopt;
    }
    Entry entry;
    entry.kind = S_ISDIR(status.st_mode) ? Kind::Directory : Kind::Other;
    entry.identity = identityOfStatus(status);
    entry.regularFile = S_ISREG(status.st_mode);
    // A link's own mode says nothing: who may change it is who may write its folder.
    entry.installersOwn = status.st_uid == ::geteuid() && (S_ISLNK(status.st_mode) || (status.st_mode & 022) == 0);
    return entry;
}

std::optional<FileIdentity> identityOf(QFile &file, QString *error)
{
    struct stat status {};
    if (!file.isOpen() || ::fstat(file.handle(), &status) != 0) {
        *error = file.isOpen() ? qt_error_string(errno) : QStringLiteral("not open");
        return std::nullopt;
    }
    return identityOfStatus(status);
}

bool flushFile(QFile &file, QString *error)
{
    if (file.isOpen() && ::fdatasync(file.handle()) == 0) {
        FileSystemSeams::flushed.notify(FileSystemSeams::Flush::File, QString());
        return true;
    }
    *error = file.isOpen() ? qt_error_string(errno) : QStringLiteral("not open");
    return false;
}

// Starts the writeback and returns; the one syncfs of flushVolume then waits for every file at
// once, which costs a single journal commit instead of one per file.
bool startFlush(QFile &file, QString *error)
{
    if (file.isOpen() && ::sync_file_range(file.handle(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
        return true;
    *error = file.isOpen() ? qt_error_string(errno) : QStringLiteral("not open");
    return false;
}

bool flushVolume(const QString &baseDir, QString *error)
{
    const Descriptor base = openBase(baseDir, error);
    if (!base.isValid())
        return false;
    if (::syncfs(base.get()) != 0) {
        *error = failure(baseDir, errno);
        return false;
    }
    FileSystemSeams::flushed.notify(FileSystemSeams::Flush::Volume, QString());
    return true;
}

bool flushDirectory(const QString &baseDir, const QString &relativeDir, QString *error)
{
    Descriptor directory;
    QString shown = baseDir;
    if (relativeDir.isEmpty()) {
        directory = openBase(baseDir, error);
    } else {
        const std::optional<QStringList> levels = FileSystemNames::levelsOf(relativeDir, error);
        if (!levels)
            return false;
        shown = shownPath(baseDir, *levels, levels->size());
        directory = walk(baseDir, *levels, false, nullptr, error);
    }
    if (!directory.isValid())
        return false;
    if (::fsync(directory.get()) != 0) {
        *error = failure(shown, errno);
        return false;
    }
    FileSystemSeams::flushed.notify(FileSystemSeams::Flush::Directory, relativeDir);
    return true;
}

bool rename(const QString &baseDir, const QString &relativePath, const QString &newName, QString *error)
{
    const std::optional<Location> location = locate(baseDir, relativePath, error);
    if (!location)
        return false;
    // A name within the same folder: no other level may be reached.
    const QString newPath = relativePath.left(relativePath.lastIndexOf(QLatin1Char('/')) + 1) + newName;
    if (newName.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("%1: \"%2\" is not a name within the same folder").arg(location->shown, newName);
        return false;
    }
    if (!FileSystemNames::levelsOf(newPath, error, FileSystemNames::Accepting::InstallersOwnNames))
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    const int parent = location->parent.get();
    if (::renameat2(parent, location->name.constData(), parent, QFile::encodeName(newName).constData(), RENAME_NOREPLACE) != 0) {
        *error = failure(location->shown, errno);
        return false;
    }
    return true;
}

bool removeName(const QString &baseDir, const QString &relativePath, QString *error)
{
    const std::optional<Location> location = locate(baseDir, relativePath, error);
    if (!location)
        return false;
    FileSystemSeams::levelsHeld.notify(relativePath);
    if (::unlinkat(location->parent.get(), location->name.constData(), 0) != 0) {
        *error = failure(location->shown, errno);
        return false;
    }
    return true;
}

bool removeEmptyDirectory(const QString &baseDir, const QString &relativeDir, QString *error)
{
    const std::optional<Location> location = locate(baseDir, relativeDir, error);
    if (!location)
        return false;
    if (::unlinkat(location->parent.get(), location->name.constData(), AT_REMOVEDIR) != 0) {
        *error = failure(location->shown, errno);
        return false;
    }
    return true;
}

std::optional<Listing> list(const QString &baseDir, const QString &relativeDir, QString *error)
{
    Descriptor directory;
    QString shown = baseDir;
    if (relativeDir.isEmpty()) {
        directory = openBase(baseDir, error);
    } else {
        const std::optional<Location> location = locate(baseDir, relativeDir, error);
        if (!location)
            return std::nullopt;
        shown = location->shown;
        directory = Descriptor(::openat(location->parent.get(), location->name.constData(), kDirectoryFlags));
        if (!directory.isValid())
            *error = failure(shown, errno);
    }
    if (!directory.isValid())
        return std::nullopt;
    DIR *stream = ::fdopendir(directory.get());
    if (!stream) {
        *error = failure(shown, errno);
        return std::nullopt;
    }
    // The stream owns the descriptor from here on.
    directory.release();
    const auto closeStream = qScopeGuard([stream] { ::closedir(stream); });
    Listing listing;
    errno = 0;
    while (const dirent *entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat status {};
        const bool isDirectory = ::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
                                 && S_ISDIR(status.st_mode);
        (isDirectory ? listing.directories : listing.others).append(QFile::decodeName(name));
        errno = 0;
    }
    if (errno != 0) {
        *error = failure(shown, errno);
        return std::nullopt;
    }
    return listing;
}

bool openRegularFile(QFile &file, const QString &baseDir, const QString &relativePath, QString *error)
{
    std::optional<Location> location = locate(baseDir, relativePath, error);
    if (!location)
        return false;
    Descriptor opened(::openat(location->parent.get(), location->name.constData(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.isValid()) {
        *error = failure(location->shown, errno);
        return false;
    }
    struct stat status {};
    if (::fstat(opened.get(), &status) != 0) {
        *error = failure(location->shown, errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("%1: not a regular file").arg(location->shown);
        return false;
    }
    return adopt(file, std::move(opened), QIODevice::ReadOnly, location->shown, error);
}

bool openForAppending(QFile &file, const QString &baseDir, const QString &fileName, QString *error)
{
    std::optional<Location> location = locate(baseDir, fileName, error);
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
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(status.st_mode)) {
                *error = failure(location->shown, EISDIR);
                return false;
            }
            if (::unlinkat(parent, name, 0) != 0) {
                *error = failure(location->shown, errno);
                return false;
            }
        }
        opened = createExclusively(parent, location->name, O_APPEND);
        if (!opened.isValid()) {
            *error = failure(location->shown, errno);
            return false;
        }
    }
    return adopt(file, std::move(opened), QIODevice::WriteOnly | QIODevice::Append, location->shown, error);
}

bool setAttributes(QFile &file, quint32 attributes, QString *error)
{
    struct stat status {};
    if (!file.isOpen()) {
        *error = QStringLiteral("not open");
        return false;
    }
    if (::fstat(file.handle(), &status) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    // Only regular files take modes.
    if (!S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file");
        return false;
    }

    mode_t mode = status.st_mode & kPermissionBits;
    const mode_t archivedMode = mode_t(attributes >> 16);
    if ((attributes & kUnixExtension) != 0 && archivedMode != 0)
        mode = archivedMode & kPermissionBits & ~creationMask(); // never set-id or sticky bits
    if ((attributes & kReadOnly) != 0)
        mode &= ~kWriteBits;
    if (::fchmod(file.handle(), mode) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}

} // namespace FileSystem
