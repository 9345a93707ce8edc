#include "installjournal.h"

#include "filesystemnames.h"

#include <QCryptographicHash>

namespace InstallJournal {

namespace {

constexpr char kField = '\t';
constexpr int kCheckLength = 8;

QByteArray checkOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).left(kCheckLength / 2).toHex();
}

QByteArray identityText(const FileSystem::FileIdentity &identity)
{
    return QByteArray::number(identity.volume, 16) + ':' + QByteArray::number(identity.file, 16);
}

std::optional<FileSystem::FileIdentity> identityFrom(const QByteArray &text)
{
    const QList<QByteArray> parts = text.split(':');
    bool volumeRead = false;
    bool fileRead = false;
    if (parts.size() != 2)
        return std::nullopt;
    FileSystem::FileIdentity identity{parts.at(0).toULongLong(&volumeRead, 16), parts.at(1).toULongLong(&fileRead, 16)};
    if (!volumeRead || !fileRead)
        return std::nullopt;
    return identity;
}

QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isRequested(const QString &path)
{
    QString refused;
    return FileSystemNames::levelsOf(path, &refused).has_value();
}

// An installer's name of `kind` beside a requested name; with `of`, beside that one.
bool isOwnName(const QString &path, FileSystemNames::InstallerName kind, const QString &of = QString())
{
    const QString level = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const std::optional<FileSystemNames::OwnName> own = FileSystemNames::parseInstallerName(level);
    if (!own || own->kind != kind || own->generation == 0)
        return false;
    const QString requested = folderOf(path) + own->requestedName;
    return isRequested(requested) && (of.isEmpty() || requested == of);
}

bool isRecordName(const QString &path)
{
    for (int generation = 1; generation <= FileSystemNames::generations(); ++generation) {
        if (path == FileSystemNames::recordName(generation))
            return true;
    }
    return false;
}

bool isSound(const Line &line)
{
    using FileSystemNames::InstallerName;
    switch (line.step) {
    case Step::FoldersToMake:
    case Step::FolderMade:
        return isRequested(line.path);
    case Step::TemporaryToMake:
    case Step::TemporaryMade:
        return isOwnName(line.path, InstallerName::Temporary);
    case Step::RecordToMake:
    case Step::RecordMade:
        return isRecordName(line.path);
    case Step::SetAsideMade:
        return isOwnName(line.path, InstallerName::SetAside) || isRecordName(line.path);
    case Step::Rename:
        return isRequested(line.path)
               && (line.temporary.isEmpty() ? !line.setAside.isEmpty()
                                            : isOwnName(line.temporary, InstallerName::Temporary, line.path))
               && (line.setAside.isEmpty() || isOwnName(line.setAside, InstallerName::SetAside, line.path))
               && (line.digest.size() == 16 || (line.temporary.isEmpty() && line.digest.isEmpty()));
    case Step::WithinSetAside:
        return isRequested(line.path) && isOwnName(line.setAside, InstallerName::SetAside);
    case Step::Committed:
        return true;
    }
    return false;
}

std::optional<Line> lineFrom(const QByteArray &content)
{
    const QList<QByteArray> fields = content.split(kField);
    if (fields.isEmpty() || fields.first().size() != 1)
        return std::nullopt;
    Line line;
    line.step = Step(fields.first().at(0));
    const auto identityAt = [&fields, &line](int index) {
        const std::optional<FileSystem::FileIdentity> identity = identityFrom(fields.value(index));
        if (identity)
            line.identity = *identity;
        return identity.has_value();
    };
    switch (line.step) {
    case Step::FoldersToMake:
    case Step::TemporaryToMake:
    case Step::RecordToMake:
        if (fields.size() != 2)
            return std::nullopt;
        line.path = QString::fromUtf8(fields.at(1));
        break;
    case Step::FolderMade:
    case Step::TemporaryMade:
    case Step::RecordMade:
    case Step::SetAsideMade:
        if (fields.size() != 3 || !identityAt(2))
            return std::nullopt;
        line.path = QString::fromUtf8(fields.at(1));
        break;
    case Step::Rename: {
        bool sizeRead = false;
        if (fields.size() != 6)
            return std::nullopt;
        line.path = QString::fromUtf8(fields.at(1));
        line.temporary = QString::fromUtf8(fields.at(2));
        line.setAside = QString::fromUtf8(fields.at(3));
        line.size = fields.at(4).toULongLong(&sizeRead);
        line.digest = QByteArray::fromHex(fields.at(5));
        if (!sizeRead)
            return std::nullopt;
        break;
    }
    case Step::WithinSetAside:
        if (fields.size() != 4 || !identityAt(3))
            return std::nullopt;
        line.path = QString::fromUtf8(fields.at(1));
        line.setAside = QString::fromUtf8(fields.at(2));
        break;
    case Step::Committed:
        if (fields.size() != 1)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    if (!isSound(line))
        return std::nullopt;
    return line;
}

} // namespace

Line named(Step step, const QString &path, const FileSystem::FileIdentity &identity)
{
    Line line;
    line.step = step;
    line.path = path;
    line.identity = identity;
    return line;
}

Line rename(const QString &path, const QString &temporary, const QString &setAside, quint64 size, const QByteArray &digest)
{
    Line line = named(Step::Rename, path);
    line.temporary = temporary;
    line.setAside = setAside;
    line.size = size;
    line.digest = digest;
    return line;
}

QByteArray encoded(const Line &line)
{
    QByteArray content(1, char(line.step));
    switch (line.step) {
    case Step::FoldersToMake:
    case Step::TemporaryToMake:
    case Step::RecordToMake:
        content += kField + line.path.toUtf8();
        break;
    case Step::FolderMade:
    case Step::TemporaryMade:
    case Step::RecordMade:
    case Step::SetAsideMade:
        content += kField + line.path.toUtf8() + kField + identityText(line.identity);
        break;
    case Step::Rename:
        content += kField + line.path.toUtf8() + kField + line.temporary.toUtf8() + kField + line.setAside.toUtf8()
                   + kField + QByteArray::number(line.size) + kField + line.digest.toHex();
        break;
    case Step::WithinSetAside:
        content += kField + line.path.toUtf8() + kField + line.setAside.toUtf8() + kField + identityText(line.identity);
        break;
    case Step::Committed:
        break;
    }
    return content + kField + checkOf(content) + '\n';
}

QVector<Line> decoded(const QByteArray &bytes)
{
    QVector<Line> lines;
    QList<QByteArray> raw = bytes.split('\n');
    // What follows the last line break was never written whole.
    raw.removeLast();
    for (const QByteArray &text : raw) {
        const int check = text.lastIndexOf(kField);
        if (check < 0 || text.size() - check - 1 != kCheckLength || text.mid(check + 1) != checkOf(text.left(check)))
            break;
        const std::optional<Line> line = lineFrom(text.left(check));
        if (!line)
            break;
        lines.append(*line);
    }
    return lines;
}

bool Writer::create(const QString &installDir, QString *error)
{
    for (int generation = 1; generation <= FileSystemNames::generations(); ++generation) {
        const QString name = FileSystemNames::journalName(generation);
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(installDir, name, error);
        if (!there)
            return false;
        if (there->kind != FileSystem::Kind::Absent)
            continue;
        auto file = std::make_unique<QFile>();
        if (!FileSystem::createNewFile(*file, installDir, name, error))
            return false;
        m_file = std::move(file);
        m_name = name;
        return true;
    }
    *error = QStringLiteral("%1: every journal name is taken").arg(FileSystemNames::journalName());
    return false;
}

bool Writer::append(const QVector<Line> &lines, bool flushed, QString *error)
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += encoded(line);
    if (m_file->write(bytes) != bytes.size()) {
        *error = QStringLiteral("%1: %2").arg(m_name, m_file->errorString());
        return false;
    }
    m_lines += lines;
    return !flushed || flush(error);
}

bool Writer::flush(QString *error)
{
    QString reason;
    if (FileSystem::flushFile(*m_file, &reason))
        return true;
    *error = QStringLiteral("%1: %2").arg(m_name, reason);
    return false;
}

void Writer::close()
{
    m_file.reset();
}

} // namespace InstallJournal
