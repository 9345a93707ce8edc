#pragma once

#include "installjournal.h"
#include "installrecord.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QFile;

// Writes a set of files into the install directory so that it holds either all of them or none,
// and so that what it reports done is on the disk.
// Each file is written whole under a temporary name beside its real one; commit() gives them
// their real names, setting aside whatever was there first, and removes what it set aside once
// the last file is in place. Until then, a failure or a stop puts everything back: set-aside
// files return, temporaries go, and the folders this transaction made are removed if empty.
//
// The journal (installjournal.h) keeps the order a database keeps:
// - each folder, temporary and set-aside name is journalled with the identity of what this run
//   placed there, and an undo removes a name only while it still holds that, so nothing another
//   program put at a name is ever removed;
// - a staged file's data and the journal's plan of the renames are on the disk before the first
//   rename: no real name ever points at data that is not;
// - the renamed folders' entries are on the disk before the journal says the commit is done,
//   and the set-aside files go only after that: a power cut before it undoes the commit, one
//   after it finishes it;
// - the journal's removal is on the disk before commit() returns.
// recover() follows the journals earlier runs left, and nothing else: a journal that only the
// installer's identity could have written, the names it lists, and only while they hold what it
// says. Whatever else is in the folder is never looked at.
//
// An install that keeps a record (installrecord.h) upgrades from any earlier layout: the
// earlier version's files the new one drops go with the commit, a file where a folder now
// belongs gives way to it and a folder where a file now belongs to that, each only while it is
// as the earlier record says it was installed, and an undo puts them all back. A file the user
// changed stays; in the new version's way, it fails the run before anything changes.
class InstallTransaction
{
public:
    explicit InstallTransaction(QString installDir);
    // Rolls back whatever was not committed.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction &) = delete;
    InstallTransaction &operator=(const InstallTransaction &) = delete;

    // Undoes the commit an earlier run did not finish, or finishes clearing up after one that it
    // did. False, with the cause, when a journal could not be followed to its end (a name holds
    // what the run did not place there); it then stays for the next run.
    bool recover(QString *error);

    // Reads what the earlier install recorded, where only the installer's identity could have
    // written it, and has the commit record this one. False, with the cause, where a record's
    // name could not be looked at or read.
    bool readRecord(QString *error);

    // Makes the levels of relativeDir as FileSystem::makeDirectories does.
    bool makeDirectories(const QString &relativeDir, QString *error);

    // Opens the new temporary file of relativePath in `file`, for `size` bytes whose MD5 is
    // `digest` (empty: taken from what is written). The levels above it are made first.
    bool stageFile(QFile &file, const QString &relativePath, const QByteArray &digest, quint64 size, QString *error);

    // For a staged file whose bytes are written: sets its data on its way to the disk and closes it.
    bool finishFile(QFile &file, QString *error);

    // Gives every staged file its real name. Where what lies at a name already holds the staged
    // bytes, it stays, and its staged copy goes. False, with the file in `failedPath` (empty
    // where no one file failed) and the cause in `error`, after everything was put back.
    bool commit(QString *failedPath, QString *error);

    // Bytes of the staged files that took their real names.
    quint64 committedBytes() const { return m_committedBytes; }
    // What recover() or commit() left in place, with why, for the log: a journal not trusted, a
    // name that holds what the run did not place there, a set-aside file still in use (its
    // journal stays, and the next run removes it).
    QStringList leftOver() const { return m_leftOver; }

    void rollBack();

private:
    struct Staged {
        QString path;
        // Empty where an earlier version's file only goes aside.
        QString temporary;
        QByteArray digest;
        quint64 size = 0;
        QString setAside;
        bool kept = false;
        // An earlier version's folder that goes aside whole.
        bool folder = false;
    };

    bool openJournal(QString *error);
    bool giveWayToFolder(const QString &relativeDir, QString *error);
    bool prepare(QString *failedPath, QString *error);
    bool planFolderAside(const QString &path, QString *error);
    bool findEarlier(const QString &folder, const QString &inside, QVector<InstallJournal::Line> *within, QString *error) const;
    bool planDropped(QString *failedPath, QString *error);
    bool writeRecord(QString *failedPath, QString *error);
    bool journalSetAside(const QString &setAside, QString *error);
    bool rename(const Staged &staged, QString *error);
    bool flushRenamedFolders(QString *error);
    bool endJournal(const QString &name, QString *error);
    bool holdsStagedBytes(const QString &path, quint64 size, const QByteArray &digest) const;

    QString m_installDir;
    QVector<Staged> m_staged;
    // Folders whose every level is there already: a payload's files share them.
    QSet<QString> m_foldersMade;
    // Folders where an earlier file went aside before the commit, to give way to a folder.
    QSet<QString> m_foldersRenamedIn;
    bool m_recording = false;
    std::optional<InstallRecord::Record> m_earlier;
    // The earlier record's files by their case-folded names: Windows does not tell case apart.
    QHash<QString, InstallRecord::File> m_earlierFiles;
    // Earlier folders that give way to files, and what the run found in them.
    QVector<Staged> m_foldersAside;
    QVector<InstallJournal::Line> m_within;
    // The earlier records, which go once the commit is done.
    QVector<InstallJournal::Line> m_earlierRecords;
    InstallJournal::Writer m_journal;
    // Committed or rolled back: nothing more to undo, and a journal kept for the next run stays.
    bool m_ended = false;
    quint64 m_committedBytes = 0;
    QStringList m_leftOver;
};
