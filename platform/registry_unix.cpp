#include "registry.h"

#include "filesystem.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A file-backed stand-in for the registry. A key is the directory
// <root>/<32|64>/<key path, one level per backslash>/ and its values live in values.reg
// there, one per line in regedit export syntax. Nothing inside the root is followed when it
// is a link: the installer writes here with administrator rights.

namespace {

const char kValuesFile[] = "values.reg";
// A key's values take a few KiB; a bigger file is not one this program wrote.
constexpr qint64 kMaxValuesFileSize = 1 << 20;

struct Line {
    QString name;     // empty for a line that is not a value, kept as it stands
    QString rendered; // the line as written to the file
};

QString registryRoot()
{
    const QByteArray fromEnvironment = qgetenv("VARNOK_REGISTRY_ROOT");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/varnok/registry");
}

// The directories from the view's folder down to the key's own, one level each; empty when
// the key path would leave the registry root.
QStringList keyLevels(Registry::View view, const QString &key)
{
    const QStringList names = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return {};
    QString path = registryRoot() + (view == Registry::View::Bits32 ? QStringLiteral("/32") : QStringLiteral("/64"));
    QStringList levels{path};
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
            return {};
        path += QLatin1Char('/') + name;
        levels << path;
    }
    return levels;
}

enum class Kind { Missing, Directory, RegularFile, Link, Other };

Kind kindAt(const QString &path, qint64 *size = nullptr)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return Kind::Missing;
    if (size)
        *size = status.st_size;
    if (S_ISLNK(status.st_mode))
        return Kind::Link;
    if (S_ISDIR(status.st_mode))
        return Kind::Directory;
    return S_ISREG(status.st_mode) ? Kind::RegularFile : Kind::Other;
}

// Whether every level is a directory of the registry's own, none of them a link.
bool isRealKey(const QStringList &levels)
{
    return !levels.isEmpty()
           && std::all_of(levels.begin(), levels.end(), [](const QString &level) { return kindAt(level) == Kind::Directory; });
}

// Creates the missing levels; a link in the way is replaced by a directory, never followed.
bool makeRealKey(const QStringList &levels)
{
    for (const QString &level : levels) {
        const Kind kind = kindAt(level);
        if (kind == Kind::Link && !QFile::remove(level))
            return false;
        if (kind == Kind::Other || kind == Kind::RegularFile)
            return false;
        if (kind != Kind::Directory && !QDir().mkdir(level))
            return false;
    }
    return true;
}

QString valuesPath(const QStringList &levels)
{
    return levels.last() + QLatin1Char('/') + QLatin1String(kValuesFile);
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Reads one quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<QString> unquote(const QString &text, int &pos)
{
    if (pos >= text.size() || text.at(pos) != QLatin1Char('"'))
        return std::nullopt;
    QString result;
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text.at(pos);
        if (c == QLatin1Char('"')) {
            ++pos;
            return result;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos >= text.size())
                return std::nullopt;
            result += text.at(pos);
        } else {
            result += c;
        }
    }
    return std::nullopt;
}

struct ParsedValue {
    QString name;
    QString data; // the text after '=', as written
};

std::optional<ParsedValue> parseValueLine(const QString &line)
{
    int pos = 0;
    const std::optional<QString> name = unquote(line, pos);
    if (!name || pos >= line.size() || line.at(pos) != QLatin1Char('='))
        return std::nullopt;
    return ParsedValue{*name, line.mid(pos + 1)};
}

// The lines of a key's values file, none when it is missing; nothing at all when it cannot be
// read as one: not a plain file, or too big to be this program's.
std::optional<QVector<Line>> readLines(const QString &path)
{
    QVector<Line> lines;
    qint64 size = 0;
    const Kind kind = kindAt(path, &size);
    if (kind == Kind::Missing)
        return lines;
    if (kind != Kind::RegularFile || size > kMaxValuesFileSize)
        return std::nullopt;
    // Opened without following a link that may have replaced the file since it was looked at.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxValuesFileSize + 1);
    if (bytes.size() > kMaxValuesFileSize)
        return std::nullopt;
    const QStringList rawLines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString raw : rawLines) {
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        const std::optional<ParsedValue> value = parseValueLine(raw);
        lines.append(Line{value ? value->name : QString(), raw});
    }
    return lines;
}

class RegistryLock
{
public:
    RegistryLock() : m_lock(registryRoot() + QStringLiteral("/.lock"))
    {
        QDir().mkpath(registryRoot());
        m_lock.setStaleLockTime(30000);
        m_locked = m_lock.tryLock(10000);
    }
    bool isLocked() const { return m_locked; }
    QString failure() const
    {
        return m_lock.error() == QLockFile::LockFailedError
            ? QStringLiteral("%1: another process holds the registry's lock").arg(registryRoot())
            : QStringLiteral("%1: the registry's lock file cannot be made").arg(registryRoot());
    }

private:
    QLockFile m_lock;
    bool m_locked = false;
};

bool failed(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool writeValue(Registry::View view, const QString &key, const QString &name, const QString &rendered, QString *error)
{
    const QStringList levels = keyLevels(view, key);
    if (levels.isEmpty())
        return failed(error, QStringLiteral("%1: not a key of HKEY_LOCAL_MACHINE with plain names").arg(key));
    RegistryLock lock;
    if (!lock.isLocked())
        return failed(error, lock.failure());
    if (!makeRealKey(levels))
        return failed(error, QStringLiteral("%1: the key cannot be created").arg(levels.last()));

    const QString path = valuesPath(levels);
    // A link in place of the values is dropped rather than written through; a file that cannot
    // be read is kept as it is rather than replaced by this one value.
    if (kindAt(path) == Kind::Link && !QFile::remove(path))
        return failed(error, QStringLiteral("%1: the link there cannot be removed").arg(path));
    std::optional<QVector<Line>> read = readLines(path);
    if (!read)
        return failed(error, QStringLiteral("%1: the values cannot be read").arg(path));
    QVector<Line> &lines = *read;
    const QString line = quoted(name) + QLatin1Char('=') + rendered;
    auto existing = std::find_if(lines.begin(), lines.end(),
                                 [&](const Line &l) { return l.name.compare(name, Qt::CaseInsensitive) == 0; });
    if (existing != lines.end())
        *existing = Line{name, line};
    else
        lines.append(Line{name, line});

    QSaveFile file(path);
    QByteArray bytes;
    for (const Line &l : lines)
        bytes += l.rendered.toUtf8() + '\n';
    // Unbuffered, so that a full disk fails the write itself: QSaveFile's commit does not always
    // see a flush that fails, and would put an empty file in place of the values.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.commit())
        return failed(error, QStringLiteral("%1: %2").arg(path, file.errorString()));
    return true;
}

} // namespace

namespace Registry {

std::optional<QString> readString(View view, const QString &key, const QString &name)
{
    const QStringList levels = keyLevels(view, key);
    if (!isRealKey(levels))
        return std::nullopt;
    const QVector<Line> lines = readLines(valuesPath(levels)).value_or(QVector<Line>());
    for (const Line &line : lines) {
        // Value names are case-insensitive, as in the registry.
        if (line.name.isEmpty() || line.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QString data = parseValueLine(line.rendered)->data;
        int pos = 0;
        if (const std::optional<QString> text = unquote(data, pos); text && pos == data.size())
            return text;
        if (data.startsWith(QLatin1String("dword:"))) {
            bool ok = false;
            const uint number = data.mid(6).toUInt(&ok, 16);
            if (ok)
                return QString::number(number);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool writeString(View view, const QString &key, const QString &name, const QString &value, QString *error)
{
    // One value per line: a line break cannot be stored in this format.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return failed(error, QStringLiteral("%1\\%2: a line break cannot be stored").arg(key, name));
    return writeValue(view, key, name, quoted(value), error);
}

bool writeDword(View view, const QString &key, const QString &name, quint32 value, QString *error)
{
    return writeValue(view, key, name,
                      QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0')), error);
}

bool clearKey(View view, const QString &key, QString *error)
{
    const QStringList levels = keyLevels(view, key);
    if (levels.isEmpty())
        return failed(error, QStringLiteral("%1: not a key of HKEY_LOCAL_MACHINE with plain names").arg(key));
    RegistryLock lock;
    if (!lock.isLocked())
        return failed(error, lock.failure());
    // Below a link the key is not in the registry at all.
    if (!isRealKey(levels.mid(0, levels.size() - 1)))
        return true;
    switch (kindAt(levels.last())) {
    case Kind::Missing:
        return true;
    case Kind::Directory:
        // Goes into subdirectories but removes a link found there as the link itself.
        return QDir(levels.last()).removeRecursively()
               || failed(error, QStringLiteral("%1: the key cannot be removed whole").arg(levels.last()));
    default:
        return QFile::remove(levels.last()) || failed(error, QStringLiteral("%1: cannot be removed").arg(levels.last()));
    }
}

// The values were replaced whole by a rename after their data was flushed (QSaveFile's commit):
// flushing their folder puts that rename, and the keys made above it, on the disk.
bool flush(View view, const QString &key, QString *error)
{
    const QStringList levels = keyLevels(view, key);
    if (levels.isEmpty())
        return failed(error, QStringLiteral("%1: not a key of HKEY_LOCAL_MACHINE with plain names").arg(key));
    if (!isRealKey(levels))
        return failed(error, QStringLiteral("%1: no such key").arg(levels.last()));
    QString reason;
    return FileSystem::flushDirectory(levels.last(), QString(), &reason) || failed(error, reason);
}

} // namespace Registry
