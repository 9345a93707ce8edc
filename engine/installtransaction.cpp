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

// Removes what lies at `path` while it is what the run placed there or found there: the same file
// or folder, a folder only once it is empty. Empty where the name could not be looked at; false
// where the run's own file stays (in use).
std::optional<bool> removeIfOwn(const QString &base, const Line &line, QStringList *left, QString *error)
{
    const std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, line.path, error);
    if (!there)
        return std::nullopt;
    if (there->kind == Kind::Absent)
        return true;
    const QString stays = QStringLiteral("%1: holds what the installer did not place there, so it stays").arg(line.path);
    if (there->identity != line.identity) {
        left->append(stays);
        return true;
    }
    QString reason;
    if (there->kind == Kind::Directory) {
        // Someone else's files in it stay, and the folder with them.
        if (!FileSystem::removeEmptyDirectory(base, line.path, &reason))
            left->append(stays);
        return true;
    }
    if (FileSystem::removeName(base, line.path, &reason))
        return true;
    left->append(reason);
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
    // An earlier file that only went aside has no staged bytes to look for.
    const bool holdsStaged = !rename.temporary.isEmpty() && there->kind == Kind::Other
                             && holdsBytes(base, rename.path, rename.size, rename.digest);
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
        const std::optional<bool> removed = removeIfOwn(base, *line, left, error);
        if (!removed)
            return false;
        *cleared = *removed && *cleared;
    }
    return true;
}

// A temporary or record the run was about to make when it was cut off may be there without its
// identity in the journal: it goes where only the installer's identity could have made it (a
// file of that owner nobody else may write), and otherwise stays, named in the log.
bool removeUnconfirmed(const QString &base, const QVector<Line> &lines, Step toMake, Step made, QStringList *left,
                       QString *error)
{
    for (const Line &line : lines) {
        if (line.step != toMake || std::any_of(lines.cbegin(), lines.cend(), [&line, made](const Line &madeLine) {
                return madeLine.step == made && madeLine.path == line.path;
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

// Undoes the renames of `lines` that have a temporary, or those that have none, last first.
bool undoRenames(const QString &base, const QVector<Line> &lines, bool withTemporary, QString *error)
{
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->step == Step::Rename && line->temporary.isEmpty() != withTemporary && !undoRename(base, lines, *line, error))
            return false;
    }
    return true;
}

// Undoes a commit that was not finished: its renames, last first, then its temporaries, its
// record and the folders it made while they are empty, and only then puts back the earlier
// files that went aside with no replacement, since a folder made at such a name is gone by then.
bool undo(const QString &base, const QVector<Line> &lines, bool *cleared, QStringList *left, QString *error)
{
    return undoRenames(base, lines, true, error) && removeOwn(base, lines, Step::TemporaryMade, cleared, left, error)
           && removeUnconfirmed(base, lines, Step::TemporaryToMake, Step::TemporaryMade, left, error)
           && removeOwn(base, lines, Step::RecordMade, cleared, left, error)
           && removeUnconfirmed(base, lines, Step::RecordToMake, Step::RecordMade, left, error)
           && removeOwn(base, lines, Step::FolderMade, cleared, left, error) && undoRenames(base, lines, false, error);
}

// Removes what the run found in the folders it set aside to give way to files, deepest first,
// inside each while it is still the folder the run set aside.
bool removeWithin(const QString &base, const QVector<Line> &lines, bool *cleared, QStringList *left, QString *error)
{
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->step != Step::WithinSetAside)
            continue;
        const std::optional<FileSystem::Entry> folder = FileSystem::lookUp(base, line->setAside, error);
        if (!folder)
            return false;
        if (folder->kind == Kind::Absent)
            continue;
        if (folder->kind != Kind::Directory || !isSetAsideOf(lines, line->setAside, folder->identity)) {
            left->append(QStringLiteral("%1: holds what the installer did not place there, so it stays").arg(line->setAside));
            continue;
        }
        const std::optional<bool> removed = removeIfOwn(base + QLatin1Char('/') + line->setAside, *line, left, error);
        if (!removed)
            return false;
        *cleared = *removed && *cleared;
    }
    return true;
}

// Clears up after a commit that was done: what it set aside, and staged copies it kept out.
bool finish(const QString &base, const QVector<Line> &lines, bool *cleared, QStringList *left, QString *error)
{
    return removeWithin(base, lines, cleared, left, error) && removeOwn(base, lines, Step::SetAsideMade, cleared, left, error)
           && removeOwn(base, lines, Step::TemporaryMade, cleared, left, error);
}

// Reads `name`, at the top of `base`, where only the installer's identity could have written it:
// false, with why in `left`, where it is absent or anyone else could have; empty, with the cause,
// where it could not be looked at or read.
std::optional<bool> readTrusted(const QString &base, const QString &name, const QString &what, QByteArray *bytes,
                                FileSystem::FileIdentity *identity, QStringList *left, QString *error)
{
    const std::optional<FileSystem::Entry> there = FileSystem::lookUp(base, name, error);
    if (!there)
        return std::nullopt;
    if (there->kind == Kind::Absent)
        return false;
    const QString untrusted = QStringLiteral("%1: not a %2 only the installer could have written, so it is left alone").arg(name, what);
    if (!there->regularFile || !there->installersOwn) {
        left->append(untrusted);
        return false;
    }
    QFile file;
    if (!FileSystem::openRegularFile(file, base, name, error))
        return std::nullopt;
    const std::optional<FileSystem::FileIdentity> opened = FileSystem::identityOf(file, error);
    if (!opened)
        return std::nullopt;
    // Swapped between the look and the open.
    if (*opened != there->identity) {
        left->append(untrusted);
        return false;
    }
    *bytes = file.readAll();
    *identity = *opened;
    return true;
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
        QByteArray bytes;
        FileSystem::FileIdentity identity;
        const std::optional<bool> read = readTrusted(m_installDir, name, QStringLiteral("journal"), &bytes, &identity, &m_leftOver, error);
        if (!read)
            return false;
        if (!*read)
            continue;
        const QVector<Line> lines = InstallJournal::decoded(bytes);
        bool cleared = true;
        const bool followed = isCommitted(lines) ? finish(m_installDir, lines, &cleared, &m_leftOver, error)
                                                 : undo(m_installDir, lines, &cleared, &m_leftOver, error);
        if (!followed || (cleared && !endJournal(name, error)))
            return false;
    }
    return true;
}

bool InstallTransaction::readRecord(QString *error)
{
    m_recording = true;
    for (int generation = 1; generation <= FileSystemNames::generations(); ++generation) {
        const QString name = FileSystemNames::recordName(generation);
        QByteArray bytes;
        FileSystem::FileIdentity identity;
        const std::optional<bool> read = readTrusted(m_installDir, name, QStringLiteral("record"), &bytes, &identity, &m_leftOver, error);
        if (!read)
            return false;
        if (!*read)
            continue;
        m_earlierRecords.append(InstallJournal::named(Step::SetAsideMade, name, identity));
        const std::optional<InstallRecord::Record> record = InstallRecord::decoded(bytes);
        if (!record)
            m_leftOver.append(QStringLiteral("%1: not a whole record, so nothing in it is taken").arg(name));
        else if (!m_earlier || record->sequence > m_earlier->sequence)
            m_earlier = record;
    }
    if (m_earlier) {
        for (const InstallRecord::File &file : m_earlier->files)
            m_earlierFiles.insert(file.path.toCaseFolded(), file);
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
    if (!openJournal(error) || (m_earlier && !giveWayToFolder(relativeDir, error))
        || !m_journal.append({InstallJournal::named(Step::FoldersToMake, relativeDir)}, false, error)) {
        return false;
    }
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

// Where the earlier version had a file at a level of relativeDir, that file goes aside before the
// folder is made, its plan on the disk first so that an undo puts it back. Only while it is as
// the earlier version installed it: anything else there is someone else's, and stays.
bool InstallTransaction::giveWayToFolder(const QString &relativeDir, QString *error)
{
    QString level;
    for (const QString &name : relativeDir.split(QLatin1Char('/'))) {
        level = level.isEmpty() ? name : level + QLatin1Char('/') + name;
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, level, error);
        if (!there)
            return false;
        if (there->kind == Kind::Absent)
            return true;
        // A link is followed or refused by the file layer, as is anything else but a file.
        if (there->kind == Kind::Directory || !there->regularFile)
            continue;
        const auto earlier = m_earlierFiles.constFind(level.toCaseFolded());
        if (earlier == m_earlierFiles.cend() || !holdsBytes(m_installDir, level, earlier->size, earlier->digest)) {
            *error = QStringLiteral("%1: the new version has a folder here, and what is here is not the earlier "
                                    "version's file as it was installed, so it stays")
                         .arg(level);
            return false;
        }
        const std::optional<QString> setAside = freeName(m_installDir, level, InstallerName::SetAside, error);
        if (!setAside
            || !m_journal.append({InstallJournal::rename(level, QString(), *setAside, earlier->size, earlier->digest)}, true, error)
            || !FileSystem::rename(m_installDir, level, lastLevel(*setAside), error) || !journalSetAside(*setAside, error)) {
            return false;
        }
        m_foldersRenamedIn.insert(folderOf(level));
        return true;
    }
    return true;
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
            if (!m_earlier) {
                *error = QStringLiteral("%1: a directory is in the way").arg(staged.path);
                return false;
            }
            if (!planFolderAside(staged.path, error))
                return false;
            continue;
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

// Where the earlier version had a folder and this one a file, the folder goes aside whole with
// the commit, before the file takes its name, where all it holds is the earlier version's as
// installed; the entries found in it are journalled, so that once the commit is done those
// go, and nothing put there since.
bool InstallTransaction::planFolderAside(const QString &path, QString *error)
{
    QVector<Line> within;
    const std::optional<QString> setAside = freeName(m_installDir, path, InstallerName::SetAside, error);
    if (!setAside || !findEarlier(path, QString(), &within, error))
        return false;
    for (Line &line : within)
        line.setAside = *setAside;
    Staged aside{path, QString(), QByteArray(), 0, *setAside, false};
    aside.folder = true;
    m_foldersAside.append(aside);
    m_within += within;
    return true;
}

// Walks what `folder` holds below `inside`, into `within`, an entry before what it holds.
bool InstallTransaction::findEarlier(const QString &folder, const QString &inside, QVector<Line> *within, QString *error) const
{
    const QString here = inside.isEmpty() ? folder : folder + QLatin1Char('/') + inside;
    const std::optional<FileSystem::Listing> listing = FileSystem::list(m_installDir, here, error);
    if (!listing)
        return false;
    for (const QString &name : listing->directories + listing->others) {
        const QString path = here + QLatin1Char('/') + name;
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, path, error);
        if (!there)
            return false;
        const QString folded = path.toCaseFolded();
        const auto earlier = m_earlierFiles.constFind(folded);
        const bool isEarlier = there->kind == Kind::Directory
                                  ? std::any_of(m_earlierFiles.keyBegin(), m_earlierFiles.keyEnd(),
                                                [&folded](const QString &file) { return file.startsWith(folded + QLatin1Char('/')); })
                                  : earlier != m_earlierFiles.cend() && there->regularFile
                                        && holdsBytes(m_installDir, path, earlier->size, earlier->digest);
        if (!isEarlier) {
            *error = QStringLiteral("%1: the new version has a file at %2, and this is not the earlier version's as it "
                                    "was installed, so it stays")
                         .arg(path, folder);
            return false;
        }
        const QString relative = inside.isEmpty() ? name : inside + QLatin1Char('/') + name;
        within->append(InstallJournal::named(Step::WithinSetAside, relative, there->identity));
        if (there->kind == Kind::Directory && !findEarlier(folder, relative, within, error))
            return false;
    }
    return true;
}

// The earlier version's files the new one drops go with the commit while they are as installed;
// one the user changed stays, named in the log.
bool InstallTransaction::planDropped(QString *failedPath, QString *error)
{
    QSet<QString> staged;
    for (const Staged &file : qAsConst(m_staged))
        staged.insert(file.path.toCaseFolded());
    const auto goesWithAFolder = [this](const QString &path) {
        return std::any_of(m_foldersAside.cbegin(), m_foldersAside.cend(), [&path](const Staged &folder) {
            return path.toCaseFolded().startsWith(folder.path.toCaseFolded() + QLatin1Char('/'));
        });
    };
    for (const InstallRecord::File &file : qAsConst(m_earlier->files)) {
        if (staged.contains(file.path.toCaseFolded()) || goesWithAFolder(file.path))
            continue;
        *failedPath = file.path;
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, file.path, error);
        if (!there)
            return false;
        // Gone already, or given way to a folder.
        if (there->kind != Kind::Other)
            continue;
        if (!there->regularFile || !holdsBytes(m_installDir, file.path, file.size, file.digest)) {
            m_leftOver.append(QStringLiteral("%1: the new version drops it, but it was changed since it was installed, so it stays").arg(file.path));
            continue;
        }
        const std::optional<QString> setAside = freeName(m_installDir, file.path, InstallerName::SetAside, error);
        if (!setAside)
            return false;
        m_staged.append({file.path, QString(), file.digest, file.size, *setAside, false});
    }
    failedPath->clear();
    return true;
}

// The record of this install, on the disk with the staged files; an undo removes it. Where
// the next run could not trust it (a volume that keeps no owners), or every name is taken, the
// install goes on without one, as an install before records did.
bool InstallTransaction::writeRecord(QString *failedPath, QString *error)
{
    std::optional<QString> name;
    for (int generation = 1; !name && generation <= FileSystemNames::generations(); ++generation) {
        const std::optional<FileSystem::Entry> there = FileSystem::lookUp(m_installDir, FileSystemNames::recordName(generation), error);
        if (!there)
            return false;
        if (there->kind == Kind::Absent)
            name = FileSystemNames::recordName(generation);
    }
    if (!name) {
        m_leftOver.append(QStringLiteral("%1: every record name is taken, so this install keeps no record").arg(FileSystemNames::recordName()));
        return true;
    }
    InstallRecord::Record record;
    record.sequence = m_earlier ? m_earlier->sequence + 1 : 1;
    for (const Staged &staged : qAsConst(m_staged)) {
        if (!staged.temporary.isEmpty())
            record.files.append({staged.path, staged.size, staged.digest});
    }
    const QByteArray bytes = InstallRecord::encoded(record);
    *failedPath = *name;
    QFile file;
    if (!m_journal.append({InstallJournal::named(Step::RecordToMake, *name)}, false, error)
        || !FileSystem::createNewFile(file, m_installDir, *name, error)) {
        return false;
    }
    // Not journalled as made, it would outlive a rollback.
    const auto discard = [&file, &name, this] {
        file.close();
        QString unreported;
        FileSystem::removeName(m_installDir, *name, &unreported);
    };
    QString reason;
    const std::optional<FileSystem::FileIdentity> identity = FileSystem::identityOf(file, &reason);
    const std::optional<FileSystem::Entry> made = identity ? FileSystem::lookUp(m_installDir, *name, &reason) : std::nullopt;
    if (!made) {
        discard();
        *error = QStringLiteral("%1: %2").arg(*name, reason);
        return false;
    }
    if (!made->installersOwn || made->identity != *identity) {
        discard();
        m_leftOver.append(QStringLiteral("%1: the next run could not tell it was the installer's, so this install keeps no record").arg(*name));
        failedPath->clear();
        return true;
    }
    if (!m_journal.append({InstallJournal::named(Step::RecordMade, *name, *identity)}, false, error)) {
        discard();
        return false;
    }
    // On its way to the disk with the staged files, which the plan's flush waits for.
    if (file.write(bytes) != bytes.size() || !FileSystem::startFlush(file, &reason)) {
        *error = QStringLiteral("%1: %2").arg(*name, reason.isEmpty() ? file.errorString() : reason);
        return false;
    }
    m_foldersRenamedIn.insert(QString());
    failedPath->clear();
    return true;
}

bool InstallTransaction::journalSetAside(const QString &setAside, QString *error)
{
    const std::optional<FileSystem::Entry> aside = FileSystem::lookUp(m_installDir, setAside, error);
    return aside && m_journal.append({InstallJournal::named(Step::SetAsideMade, setAside, aside->identity)}, false, error);
}

bool InstallTransaction::rename(const Staged &staged, QString *error)
{
    if (!staged.setAside.isEmpty()) {
        if (!FileSystem::rename(m_installDir, staged.path, lastLevel(staged.setAside), error)) {
            // Held without sharing deletion on Windows: a file the new version drops stays, and
            // one that already holds the new bytes may stay.
            if (staged.folder)
                return false;
            if (staged.temporary.isEmpty()) {
                m_leftOver.append(QStringLiteral("%1: the new version drops it, but it is in use, so it stays (%2)").arg(staged.path, *error));
                return true;
            }
            if (!holdsStagedBytes(staged.path, staged.size, staged.digest))
                return false;
            return FileSystem::removeName(m_installDir, staged.temporary, error);
        }
        if (!journalSetAside(staged.setAside, error))
            return false;
    }
    if (staged.temporary.isEmpty())
        return true;
    if (!FileSystem::rename(m_installDir, staged.temporary, lastLevel(staged.path), error))
        return false;
    m_committedBytes += staged.size;
    return true;
}

bool InstallTransaction::flushRenamedFolders(QString *error)
{
    QSet<QString> folders = m_foldersRenamedIn;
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
    if (!openJournal(error) || !prepare(failedPath, error)
        || (m_recording && ((m_earlier && !planDropped(failedPath, error)) || !writeRecord(failedPath, error)))) {
        rollBack();
        return false;
    }
    // A folder goes aside before the file that takes its name.
    m_staged = m_foldersAside + m_staged;
    QVector<Line> plan;
    for (const Staged &staged : m_staged) {
        if (!staged.kept)
            plan.append(InstallJournal::rename(staged.path, staged.temporary, staged.setAside, staged.size, staged.digest));
    }
    plan += m_within;
    plan += m_earlierRecords;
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
