#include "registry.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QVector>

// A file-backed stand-in for the registry. A key is the directory
// <root>/<32|64>/<key path, one level per backslash>/ and its values live in values.reg
// there, one per line in regedit export syntax.

namespace {

const char kValuesFile[] = "values.reg";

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

// Null when the key path would leave the registry root.
QString keyDirectory(Registry::View view, const QString &key)
{
    const QStringList levels = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (levels.isEmpty())
        return QString();
    for (const QString &level : levels) {
        if (level == QLatin1String(".") || level == QLatin1String("..") || level.contains(QLatin1Char('/')))
            return QString();
    }
    return registryRoot() + (view == Registry::View::Bits32 ? QStringLiteral("/32/") : QStringLiteral("/64/"))
           + levels.join(QLatin1Char('/'));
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

QVector<Line> readLines(const QString &path)
{
    QVector<Line> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QStringList rawLines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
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

private:
    QLockFile m_lock;
    bool m_locked = false;
};

bool writeValue(Registry::View view, const QString &key, const QString &name, const QString &rendered)
{
    const QString directory = keyDirectory(view, key);
    if (directory.isEmpty())
        return false;
    RegistryLock lock;
    if (!lock.isLocked() || !QDir().mkpath(directory))
        return false;

    const QString path = directory + QLatin1Char('/') + QLatin1String(kValuesFile);
    QVector<Line> lines = readLines(path);
    const QString line = quoted(name) + QLatin1Char('=') + rendered;
    auto existing = std::find_if(lines.begin(), lines.end(),
                                 [&](const Line &l) { return l.name.compare(name, Qt::CaseInsensitive) == 0; });
    if (existing != lines.end())
        *existing = Line{name, line};
    else
        lines.append(Line{name, line});

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    for (const Line &l : lines)
        bytes += l.rendered.toUtf8() + '\n';
    file.write(bytes);
    return file.commit();
}

} // namespace

namespace Registry {

std::optional<QString> readString(View view, const QString &key, const QString &name)
{
    const QString directory = keyDirectory(view, key);
    if (directory.isEmpty())
        return std::nullopt;
    const QVector<Line> lines = readLines(directory + QLatin1Char('/') + QLatin1String(kValuesFile));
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

bool writeString(View view, const QString &key, const QString &name, const QString &value)
{
    // One value per line: a line break cannot be stored in this format.
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return false;
    return writeValue(view, key, name, quoted(value));
}

bool writeDword(View view, const QString &key, const QString &name, quint32 value)
{
    return writeValue(view, key, name,
                      QStringLiteral("dword:%1").arg(value, 8, 16, QLatin1Char('0')));
}

bool clearKey(View view, const QString &key)
{
    const QString directory = keyDirectory(view, key);
    if (directory.isEmpty())
        return false;
    RegistryLock lock;
    if (!lock.isLocked())
        return false;
    QDir dir(directory);
    return !dir.exists() || dir.removeRecursively();
}

} // namespace Registry
