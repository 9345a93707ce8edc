#include "installtransaction.h"

#include "filesystem.h"
#include "filesystemnames.h"
#include "md5digest.h"

#include <QFile>

#include <optional>
#include <utility>

namespace {

using FileSystemNames::InstallerName;

// A journal line: "=" for a name whose occupant the commit sets aside, "+" for a free one, ">"
// for a folder made.
constexpr char kOccupiedMark = '=';
constexpr char kFreeMark = '+';
constexpr char kFolderMark = '>';

QString temporaryOf(const QString &path)
{
    return FileSystemNames::installerName(path, InstallerName::Temporary);
}

QString setAsideOf(const QString &path)
{
    return FileSystemNames::installerName(path, InstallerName::SetAside);
}

QString lastLevel(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joined(const QString &directory, const QString &name)
{
    return directory.isEmpty() ? name : directory + QLatin1Char('/') + name;
}

// A name below a level that is gone counts as absent: a recovery cut short may already have
// removed the folders a journal names.
bool exists(const QString &base, const QString &path)
{
    QString unreported;
    const std::optional<FileSystem::Kind> kind = FileSystem::kindOf(base, path, &unreported);
    return kind && *kind != FileSystem::Kind::Absent;
}

bool removeIfThere(const QString &base, const QString &path, QString *error)
{
    return !exists(base, path) || FileSystem::removeName(base, path, error);
}

// Brings one journalled name back to what it was before the commit, from whichever step the
// commit reached; doing it again changes nothing, so a recovery that is itself cut short can
// start over.
bool undoName(const QString &base, const QString &path, bool occupied, QString *error)
{
    const QString temporary = temporaryOf(path);
    const QString setAside = setAsideOf(path);
    if (occupied) {
        if (exists(base, setAside)) {
            // Without its temporary, the name holds the committed file.
            if (!exists(base, temporary) && !removeIfThere(base, path, error))
                return false;
            if (!FileSystem::rename(base, setAside, lastLevel(path), error))
                return false;
        }
        return removeIfThere(base, temporary, error);
    }
    if (exists(base, temporary))
        return FileSystem::removeName(base, temporary, error);
    return removeIfThere(base, path, error);
}

struct JournalLine {
    char mark = 0;
    QString path;
};

std::optional<QVector<JournalLine>> readJournal(const QString &base, QString *error)
{
    QFile journal;
    if (!FileSystem::openRegularFile(journal, base, FileSystemNames::journalName(), error))
        return std::nullopt;
    QVector<JournalLine> lines;
    QList<QByteArray> raw = journal.readAll().split('\n');
    // A line the kill cut short was never acted on.
    raw.removeLast();
    for (const QByteArray &line : raw) {
        if (line.size() < 2 || (line.at(0) != kOccupiedMark && line.at(0) != kFreeMark && line.at(0) != kFolderMark))
            continue;
        const QString path = QString::fromUtf8(line.mid(1));
        // The journal lies in a folder others may write to: it names requested names only.
        QString refused;
        if (FileSystemNames::levelsOf(path, &refused))
            lines.append({line.at(0), path});
    }
    return lines;
}

QByteArray journalLine(char mark, const QString &path)
{
    return mark + path.toUtf8() + '\n';
}

} // namespace

InstallTransaction::InstallTransaction(QString installDir)
    : m_installDir(std::move(installDir))
{
}

InstallTransaction::~InstallTransaction()
{
    rollBack();
}

bool InstallTransaction::recover(QString *error)
{
    const QString journal = FileSystemNames::journalName();
    if (!exists(m_installDir, journal))
        return sweep(QString(), error);
    const std::optional<QVector<JournalLine>> read = readJournal(m_installDir, error);
    if (!read)
        return false;
    const QVector<JournalLine> &lines = *read;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->mark != kFolderMark && !undoName(m_installDir, line->path, line->mark == kOccupiedMark, error))
            return false;
    }
    if (!sweep(QString(), error))
        return false;
    // Once the temporaries are gone; a folder that holds anything else now is kept.
    QString unreported;
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->mark == kFolderMark)
            FileSystem::removeEmptyDirectory(m_installDir, line->path, &unreported);
    }
    return FileSystem::removeName(m_installDir, journal, error);
}

// Removes every temporary and set-aside name below relativeDir. Once no journal is left, a
// set-aside name belongs to a commit that was finished: its file is the version replaced.
bool InstallTransaction::sweep(const QString &relativeDir, QString *error)
{
    const std::optional<FileSystem::Listing> listing = FileSystem::list(m_installDir, relativeDir, error);
    if (!listing)
        return false;
    for (const QString &name : listing->others) {
        const std::optional<FileSystemNames::OwnName> own = FileSystemNames::parseInstallerName(name);
        if (!own || !own->kind)
            continue;
        QString stays;
        if (!FileSystem::removeName(m_installDir, joined(relativeDir, name), &stays))
            m_leftOver.append(stays);
    }
    for (const QString &directory : listing->directories) {
        if (!sweep(joined(relativeDir, directory), error))
            return false;
    }
    return true;
}

bool InstallTransaction::openJournal(QString *error)
{
    if (m_journal)
        return true;
    auto journal = std::make_unique<QFile>();
    if (!FileSystem::createNewFile(*journal, m_installDir, FileSystemNames::journalName(), error))
        return false;
    m_journal = std::move(journal);
    return true;
}

// Each line is written whole by one call before what it names is done.
bool InstallTransaction::appendToJournal(const QByteArray &lines, QString *error)
{
    if (m_journal->write(lines) == lines.size())
        return true;
    *error = QStringLiteral("%1: %2").arg(FileSystemNames::journalName(), m_journal->errorString());
    return false;
}

bool InstallTransaction::makeDirectories(const QString &relativeDir, QString *error)
{
    if (!openJournal(error))
        return false;
    QStringList made;
    const bool madeAll = FileSystem::makeDirectories(m_installDir, relativeDir, error, &made);
    m_madeDirectories += made;
    QByteArray lines;
    for (const QString &directory : made)
        lines += journalLine(kFolderMark, directory);
    // A folder made but not journalled is one a killed run would leave behind, empty.
    return appendToJournal(lines, error) && madeAll;
}

bool InstallTransaction::stageFile(QFile &file, const QString &relativePath, const QByteArray &digest, quint64 size,
                                   QString *error)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    if (!openJournal(error) || (slash > 0 && !makeDirectories(relativePath.left(slash), error)))
        return false;
    if (!FileSystem::createNewFile(file, m_installDir, temporaryOf(relativePath), error))
        return false;
    m_staged.append({relativePath, digest, size, Occupied::No, false});
    return true;
}

// Sees what lies at each name before the journal says what the commit will do there.
bool InstallTransaction::prepare(QString *failedPath, QString *error)
{
    for (Staged &staged : m_staged) {
        *failedPath = staged.path;
        const std::optional<FileSystem::Kind> kind = FileSystem::kindOf(m_installDir, staged.path, error);
        if (!kind)
            return false;
        if (*kind == FileSystem::Kind::Directory) {
            *error = QStringLiteral("%1: a directory is in the way").arg(staged.path);
            return false;
        }
        staged.occupied = *kind == FileSystem::Kind::Other ? Occupied::Yes : Occupied::No;
        if (staged.occupied == Occupied::No)
            continue;
        // A set-aside name an earlier run could not remove must go first, so that the journal
        // speaks only of this commit's. Where the system only marks it for deletion while a
        // program holds it, the name stays until then.
        const QString setAside = setAsideOf(staged.path);
        if (!removeIfThere(m_installDir, setAside, error))
            return false;
        if (!exists(m_installDir, setAside))
            continue;
        // Nothing can be set aside here until then: the file at the name stays if it already
        // holds the staged bytes, and is left out of the journal.
        if (!occupantHoldsStagedBytes(staged)) {
            *error = QStringLiteral("%1: the file an earlier installation set aside here is still in use")
                         .arg(staged.path);
            return false;
        }
        staged.kept = true;
        if (!FileSystem::removeName(m_installDir, temporaryOf(staged.path), error))
            return false;
    }
    failedPath->clear();
    return true;
}

bool InstallTransaction::occupantHoldsStagedBytes(const Staged &staged) const
{
    if (staged.digest.isEmpty())
        return false;
    QFile occupant;
    QString unreported;
    if (!FileSystem::openRegularFile(occupant, m_installDir, staged.path, &unreported))
        return false;
    return Md5Digest::ofDevice(&occupant) == staged.digest;
}

bool InstallTransaction::rename(Staged &staged, QString *error)
{
    if (staged.occupied == Occupied::Yes
        && !FileSystem::rename(m_installDir, staged.path, lastLevel(setAsideOf(staged.path)), error)) {
        if (!occupantHoldsStagedBytes(staged))
            return false;
        staged.kept = true;
        return FileSystem::removeName(m_installDir, temporaryOf(staged.path), error);
    }
    return FileSystem::rename(m_installDir, temporaryOf(staged.path), lastLevel(staged.path), error);
}

bool InstallTransaction::commit(QString *failedPath, QString *error)
{
    if (!openJournal(error) || !prepare(failedPath, error)) {
        rollBack();
        return false;
    }
    QByteArray lines;
    for (const Staged &staged : m_staged) {
        if (!staged.kept)
            lines += journalLine(staged.occupied == Occupied::Yes ? kOccupiedMark : kFreeMark, staged.path);
    }
    // From here on a name may be renamed: undoing needs the journal's word on each.
    m_renaming = true;
    if (!appendToJournal(lines, error) || !m_journal->flush()) {
        rollBack();
        return false;
    }
    for (Staged &staged : m_staged) {
        if (!staged.kept && !rename(staged, error)) {
            *failedPath = staged.path;
            rollBack();
            return false;
        }
    }
    // The commit is done once its journal is gone; until then a kill undoes it.
    m_journal.reset();
    if (!FileSystem::removeName(m_installDir, FileSystemNames::journalName(), error)) {
        rollBack();
        return false;
    }
    m_ended = true;
    for (const Staged &staged : m_staged) {
        if (!staged.kept)
            m_committedBytes += staged.size;
    }
    removeSetAside();
    return true;
}

void InstallTransaction::removeSetAside()
{
    for (const Staged &staged : m_staged) {
        if (staged.occupied == Occupied::No || staged.kept)
            continue;
        QString stays;
        if (!FileSystem::removeName(m_installDir, setAsideOf(staged.path), &stays))
            m_leftOver.append(stays);
    }
}

void InstallTransaction::rollBack()
{
    if (m_ended)
        return;
    m_ended = true;
    QString unreported;
    bool undone = true;
    for (auto staged = m_staged.crbegin(); staged != m_staged.crend(); ++staged) {
        if (staged->kept)
            continue;
        if (m_renaming)
            undone = undoName(m_installDir, staged->path, staged->occupied == Occupied::Yes, &unreported) && undone;
        else
            removeIfThere(m_installDir, temporaryOf(staged->path), &unreported);
    }
    m_staged.clear();
    for (auto directory = m_madeDirectories.crbegin(); directory != m_madeDirectories.crend(); ++directory)
        FileSystem::removeEmptyDirectory(m_installDir, *directory, &unreported);
    m_madeDirectories.clear();
    // Only this transaction's own journal goes, and only once every name is back; otherwise the
    // next run finishes from it. A journal an earlier run left is recover()'s to remove.
    const bool ownJournal = m_journal != nullptr;
    m_journal.reset();
    if (ownJournal && undone)
        removeIfThere(m_installDir, FileSystemNames::journalName(), &unreported);
    m_renaming = false;
}
