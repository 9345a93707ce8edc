#include "installtransaction.h"

#include "filesystem.h"
#include "filesystemnames.h"
#include "md5digest.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using FileSystem::Kind;
using FileSystemNames::InstallerName;
using InstallJournal::Line;
using InstallJournal::Step;

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastLevel(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The first name of `kind` beside `path` that is free: a name an earlier run could not remove
// yet takes nothing from this one.
std::optional<QString> freeName(const QString &base, const QString &path, InstallerName kind, QString *error)
{
    for (int generation = 1; generation <= FileSystemNames::generations(); ++generation) {
        const QString name = FileSystemNames::installerName(path, kind, generation);
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, name, error);
        if (!there)
            return std::nullopt;
        if (there->kind == Kind::Absent)
            return name;
    }
    *error = QStringLiteral("%1: every name the installer keeps beside it is taken").arg(path);
    return std::nullopt;
}

std::optional<QByteArray> digestOf(const QString &base, const QString &path, quint64 *size, QString *error)
{
    QFile file;
    if (!FileSystem::openRegularFile(file, base, path, error))
        return std::nullopt;
    *size = quint64(file.size());
    std::optional<QByteArray> digest = Md5Digest::ofDevice(&file);
    if (!digest)
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return digest;
}

bool holdsBytes(const QString &base, const QString &path, quint64 size, const QByteArray &digest)
{
    quint64 sizeThere = 0;
    QString unreported;
    return digestOf(base, path, &sizeThere, &unreported) == digest && sizeThere == size;
}

// Removes what lies at `path` while it is what the run placed there. Empty where the name could
// not be looked at; false where the run's own file stays (in use).
std::optional<bool> removeIfOwn(const QString &base, const Line &line, bool directory, QStringList *left, QString *error)
{
    const std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, line.path, error);
    if (!there)
        return std::nullopt;
    if (there->kind == Kind::Absent)
        return true;
    if ((there->kind == Kind::Directory) != directory || there->identity != line.identity) {
        left->append(QStringLiteral("%1: holds what the installer did not place there, so it stays").arg(line.path));
        return true;
    }
    QString stays;
    if (directory) {
        // A folder the run made that now holds someone else's files stays with them.
        FileSystem::removeEmptyDirectory(base, line.path, &stays);
        return true;
    }
    if (FileSystem::removeName(base, line.path, &stays))
        return true;
    left->append(stays);
    return false;
}

bool isSetAsideOf(const QVector<Line> &lines, const QString &path, const FileSystem::FileIdentity &identity)
{
    return std::any_of(lines.cbegin(), lines.cend(), [&](const Line &line) {
        return line.step == Step::SetAsideMade && line.path == path && line.identity == identity;
    });
}

// Brings one renamed name back to what it was before the commit, from whichever step the commit
// reached; doing it again changes nothing, so an undo that is itself cut short can start over.
// A real name is removed only while it holds the staged bytes. False where a name holds what
// neither version placed there, so that the earlier file cannot go back.
bool undoRename(const QString &base, const QVector<Line> &lines, const Line &rename, QString *error)
{
    std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, rename.path, error);
    if (!there)
        return false;
    const bool holdsStaged = there->kind == Kind::Other && holdsBytes(base, rename.path, rename.size, rename.digest);
    if (!rename.setAside.isEmpty()) {
        const std::optional<FileSystem::Entry> aside = FileSystem::lookUp(base, rename.setAside, error);
        if (!aside)
            return false;
        if (aside->kind == Kind::Absent)
            return true;
        // What is at the set-aside name was set aside by this run wherever the real name has lost
        // the earlier file; where it still holds it, the set-aside name is someone else's.
        if (there->kind != Kind::Absent && !holdsStaged) {
            if (!isSetAsideOf(lines, rename.setAside, aside->identity))
                return true;
            *error = QStringLiteral("%1: holds what the installer did not place there; the earlier file stays at %2")
                         .arg(rename.path, rename.setAside);
            return false;
        }
        if (holdsStaged && !FileSystem::removeName(base, rename.path, error))
            return false;
        return FileSystem::rename(base, rename.setAside, lastLevel(rename.path), error);
    }
    const std::optional<FileSystem::Entry> temporary = FileSystem::lookUp(base, rename.temporary, error);
    if (!temporary)
        return false;
    if (temporary->kind != Kind::Absent || !holdsStaged)
        return true;
    return FileSystem::removeName(base, rename.path, error);
}

// Removes what the lines of `step` say the run placed; `cleared` turns false where some of it stays.
bool removeOwn(const QString &base, const QVector<Line> &lines, Step step, bool *cleared, QStringList *left, QString *error)
{
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->step != step)
            continue;
        const std::optional<bool> removed = removeIfOwn(base, *line, step == Step::FolderMade, left, error);
        if (!removed)
            return false;
        *cleared = *removed && *cleared;
    }
    return true;
}

// A temporary the run was about to make when it was cut off may be there without its identity
// in the journal: it goes where only the installer's identity could have made it (a file of
// that owner nobody else may write), and otherwise stays, named in the log.
bool removeUnconfirmed(const QString &base, const QVector<Line> &lines, QStringList *left, QString *error)
{
    for (const Line &line : lines) {
        if (line.step != Step::TemporaryToMake || std::any_of(lines.cbegin(), lines.cend(), [&line](const Line &made) {
                return made.step == Step::TemporaryMade && made.path == line.path;
            })) {
            continue;
        }
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, line.path, error);
        if (!there)
            return false;
        if (there->kind == Kind::Absent)
            continue;
        QString stays;
        if (!there->regularFile || !there->installersOwn || !FileSystem::removeName(base, line.path, &stays))
            left->append(QStringLiteral("%1: the journal does not say what was made there, so it stays").arg(line.path));
    }
    return true;
}

// Undoes a commit that was not finished: its renames, last first, then its temporaries and
// the folders it made while they are empty.
bool undo(const QString &base, const QVector<Line> &lines, bool *cleared, QStringList *left, QString *error)
{
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->step == Step::Rename && !undoRename(base, lines, *line, error))
            return false;
    }
    return removeOwn(base, lines, Step::TemporaryMade, cleared, left, error) && removeUnconfirmed(base, lines, left, error)
           && removeOwn(base, lines, Step::FolderMade, cleared, left, error);
}

// Clears up after a commit that was done: what it set aside, and staged copies it kept out.
bool finish(const QString &base, const QVector<Line> &lines, bool *cleared, QStringList *left, QString *error)
{
    return removeOwn(base, lines, Step::SetAsideMade, cleared, left, error)
           && removeOwn(base, lines, Step::TemporaryMade, cleared, left, error);
}

bool isCommitted(const QVector<Line> &lines)
{
    return std::any_of(lines.cbegin(), lines.cend(), [](const Line &line) { return line.step == Step::Committed; });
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
    for (int generation = 1; generation <= FileSystemNames::generations(); ++generation) {
        const QString name = FileSystemNames::journalName(generation);
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, name, error);
        if (!there)
            return false;
        if (there->kind == Kind::Absent)
            continue;
        const QString untrusted = QStringLiteral("%1: not a journal only the installer could have written, so it is left alone").arg(name);
        if (!there->regularFile || !there->installersOwn) {
            m_leftOver.append(untrusted);
            continue;
        }
        QFile journal;
        if (!FileSystem::openRegularFile(journal, m_installDir, name, error))
            return false;
        const std::optional<FileSystem::FileIdentity> opened = FileSystem::identityOf(journal, error);
        if (!opened)
            return false;
        // Swapped between the look and the open.
        if (*opened != there->identity) {
            m_leftOver.append(untrusted);
            continue;
        }
        const QVector<Line> lines = InstallJournal::decoded(journal.readAll());
        journal.close();
        bool cleared = true;
        const bool followed = isCommitted(lines) ? finish(m_installDir, lines, &cleared, &m_leftOver, error)
                                                 : undo(m_installDir, lines, &cleared, &m_leftOver, error);
        if (!followed || (cleared && !endJournal(name, error)))
            return false;
    }
    return true;
}

// The journal's removal is on the disk before anyone is told the work is done.
bool InstallTransaction::endJournal(const QString &name, QString *error)
{
    return FileSystem::removeName(m_installDir, name, error) && FileSystem::flushDirectory(m_installDir, QString(), error);
}

bool InstallTransaction::openJournal(QString *error)
{
    return m_journal.isOpen() || m_journal.create(m_installDir, error);
}

bool InstallTransaction::makeDirectories(const QString &relativeDir, QString *error)
{
    if (m_foldersMade.contains(relativeDir))
        return true;
    if (!openJournal(error) || !m_journal.append({InstallJournal::named(Step::FoldersToMake, relativeDir)}, false, error))
        return false;
    QStringList made;
    const bool madeAll = FileSystem::makeDirectories(m_installDir, relativeDir, error, &made);
    QVector<Line> lines;
    QString journalError;
    bool journalled = true;
    for (const QString &level : made) {
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, level, &journalError);
        journalled = there && there->kind == Kind::Directory && journalled;
        if (there)
            lines.append(InstallJournal::named(Step::FolderMade, level, there->identity));
    }
    if (!journalled || !m_journal.append(lines, false, &journalError)) {
        // Not journalled, they would outlive a rollback: they go now, while nothing is in them.
        QString unreported;
        for (auto level = made.crbegin(); level != made.crend(); ++level)
            FileSystem::removeEmptyDirectory(m_installDir, *level, &unreported);
        if (madeAll)
            *error = journalError;
        return false;
    }
    if (madeAll)
        m_foldersMade.insert(relativeDir);
    return madeAll;
}

bool InstallTransaction::stageFile(QFile &file, const QString &relativePath, const QByteArray &digest, quint64 size,
                                   QString *error)
{
    const QString folder = folderOf(relativePath);
    if (!openJournal(error) || (!folder.isEmpty() && !makeDirectories(folder, error)))
        return false;
    const std::optional<QString> temporary = freeName(m_installDir, relativePath, InstallerName::Temporary, error);
    if (!temporary || !m_journal.append({InstallJournal::named(Step::TemporaryToMake, *temporary)}, false, error))
        return false;
    if (!FileSystem::createNewFile(file, m_installDir, *temporary, error))
        return false;
    QString reason;
    const std::optional<FileSystem::FileIdentity> identity = FileSystem::identityOf(file, &reason);
    if (!identity || !m_journal.append({InstallJournal::named(Step::TemporaryMade, *temporary, *identity)}, false, error)) {
        if (!identity)
            *error = QStringLiteral("%1: %2").arg(*temporary, reason);
        // Not journalled as made, it would outlive a rollback.
        file.close();
        QString unreported;
        FileSystem::removeName(m_installDir, *temporary, &unreported);
        return false;
    }
    m_staged.append({relativePath, *temporary, digest, size, QString(), false});
    return true;
}

bool InstallTransaction::finishFile(QFile &file, QString *error)
{
    const bool started = FileSystem::startFlush(file, error);
    file.close();
    return started;
}

bool InstallTransaction::holdsStagedBytes(const QString &path, quint64 size, const QByteArray &digest) const
{
    return holdsBytes(m_installDir, path, size, digest);
}

// Sees what lies at each name and picks its set-aside name before the journal says what the
// commit will do there. Where the first set-aside name is still taken by an earlier run's file,
// a name that already holds the staged bytes stays as it is.
bool InstallTransaction::prepare(QString *failedPath, QString *error)
{
    for (Staged &staged : m_staged) {
        *failedPath = staged.path;
        if (staged.digest.isEmpty()) {
            const std::optional<QByteArray> digest = digestOf(m_installDir, staged.temporary, &staged.size, error);
            if (!digest)
                return false;
            staged.digest = *digest;
        }
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, staged.path, error);
        if (!there)
            return false;
        if (there->kind == Kind::Directory) {
            *error = QStringLiteral("%1: a directory is in the way").arg(staged.path);
            return false;
        }
        if (there->kind == Kind::Absent)
            continue;
        const std::optional<QString> setAside = freeName(m_installDir, staged.path, InstallerName::SetAside, error);
        if (!setAside)
            return false;
        if (*setAside != FileSystemNames::installerName(staged.path, InstallerName::SetAside)
            && holdsStagedBytes(staged.path, staged.size, staged.digest)) {
            staged.kept = true;
            if (!FileSystem::removeName(m_installDir, staged.temporary, error))
                return false;
            continue;
        }
        staged.setAside = *setAside;
    }
    failedPath->clear();
    return true;
}

bool InstallTransaction::rename(const Staged &staged, QString *error)
{
    if (!staged.setAside.isEmpty()) {
        if (!FileSystem::rename(m_installDir, staged.path, lastLevel(staged.setAside), error)) {
            // Held without sharing deletion on Windows: it may stay if it is what would replace it.
            if (!holdsStagedBytes(staged.path, staged.size, staged.digest))
                return false;
            return FileSystem::removeName(m_installDir, staged.temporary, error);
        }
        const std::optional<FileSystem::Entry> aside = FileSystem::lookUp(m_installDir, staged.setAside, error);
        if (!aside || !m_journal.append({InstallJournal::named(Step::SetAsideMade, staged.setAside, aside->identity)}, false, error))
            return false;
    }
    if (!FileSystem::rename(m_installDir, staged.temporary, lastLevel(staged.path), error))
        return false;
    m_committedBytes += staged.size;
    return true;
}

bool InstallTransaction::flushRenamedFolders(QString *error)
{
    QSet<QString> folders;
    for (const Staged &staged : m_staged) {
        if (!staged.kept)
            folders.insert(folderOf(staged.path));
    }
    for (const QString &folder : folders) {
        if (!FileSystem::flushDirectory(m_installDir, folder, error))
            return false;
    }
    return true;
}

bool InstallTransaction::commit(QString *failedPath, QString *error)
{
    failedPath->clear();
    if (!openJournal(error) || !prepare(failedPath, error)) {
        rollBack();
        return false;
    }
    QVector<Line> plan;
    for (const Staged &staged : m_staged) {
        if (!staged.kept)
            plan.append(InstallJournal::rename(staged.path, staged.temporary, staged.setAside, staged.size, staged.digest));
    }
    // Every staged file's data, the temporary names and this plan on the disk before the first
    // rename relies on them.
    if (!m_journal.append(plan, false, error) || !FileSystem::flushVolume(m_installDir, error) || !m_journal.flush(error)) {
        rollBack();
        return false;
    }
    for (const Staged &staged : m_staged) {
        if (!staged.kept && !rename(staged, error)) {
            *failedPath = staged.path;
            m_committedBytes = 0;
            rollBack();
            return false;
        }
    }
    // The renames on the disk before the journal says they are done; from then on a power cut
    // finishes the commit instead of undoing it.
    if (!flushRenamedFolders(error) || !m_journal.append({InstallJournal::named(Step::Committed)}, true, error)) {
        m_committedBytes = 0;
        rollBack();
        return false;
    }
    m_ended = true;
    const QVector<Line> lines = m_journal.lines();
    const QString journalName = m_journal.name();
    m_journal.close();
    bool cleared = true;
    QString unreported;
    // The install is done whatever the clearing up meets: what stays is the next run's to remove.
    if (finish(m_installDir, lines, &cleared, &m_leftOver, &unreported) && cleared && !endJournal(journalName, error))
        return false;
    return true;
}

void InstallTransaction::rollBack()
{
    if (m_ended)
        return;
    m_ended = true;
    if (!m_journal.isOpen())
        return;
    const QVector<Line> lines = m_journal.lines();
    const QString journalName = m_journal.name();
    m_journal.close();
    bool cleared = true;
    QString unreported;
    // Only once everything is back; otherwise the next run finishes from it.
    if (undo(m_installDir, lines, &cleared, &m_leftOver, &unreported) && cleared)
        endJournal(journalName, &unreported);
}
