#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QFile;

// Writes a set of files into the install directory so that it holds either all of them or none.
// Each file is written whole under its temporary name beside its real one; commit() gives them
// their real names, setting aside whatever was there first, and removes what it set aside once
// the last file is in place. Until then, a failure or a stop puts everything back: set-aside
// files return, temporaries go, and the folders this transaction made are removed if empty.
// A journal at the top of the install directory, kept from the first file staged to the end of
// the commit, lists the folders made and the names the commit renames, so that recover() can
// undo what a killed process left half done.
class InstallTransaction
{
public:
    explicit InstallTransaction(QString installDir);
    // Rolls back whatever was not committed.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction &) = delete;
    InstallTransaction &operator=(const InstallTransaction &) = delete;

    // Undoes what an earlier run left of its transaction: a commit it did not finish is rolled
    // back by its journal, then every temporary and set-aside name below the install directory
    // is removed (a set-aside file still in use stays). False, with the cause, when the journal
    // could not be followed to its end; it then stays for the next run.
    bool recover(QString *error);

    // Makes the levels of relativeDir as FileSystem::makeDirectories does.
    bool makeDirectories(const QString &relativeDir, QString *error);

    // Opens the new temporary file of relativePath in `file`, for `size` bytes whose MD5 is
    // `digest` (empty: none to compare). The levels above it are made first.
    bool stageFile(QFile &file, const QString &relativePath, const QByteArray &digest, quint64 size, QString *error);

    // Gives every staged file its real name. Where what lies at a name cannot be set aside but
    // already holds the staged bytes (a program holding it open on Windows), it stays, and its
    // staged copy goes. False, with the file in `failedPath` and the cause in `error`, after
    // everything was put back.
    bool commit(QString *failedPath, QString *error);

    // Bytes of the staged files that took their real names.
    quint64 committedBytes() const { return m_committedBytes; }
    // What commit() set aside and could not remove (in use), for the log: the next run removes it.
    QStringList leftOver() const { return m_leftOver; }

    void rollBack();

private:
    enum class Occupied { No, Yes };
    struct Staged {
        QString path;
        QByteArray digest;
        quint64 size = 0;
        Occupied occupied = Occupied::No;
        bool kept = false;
    };

    bool prepare(QString *failedPath, QString *error);
    bool openJournal(QString *error);
    bool appendToJournal(const QByteArray &lines, QString *error);
    bool rename(Staged &staged, QString *error);
    bool occupantHoldsStagedBytes(const Staged &staged) const;
    void removeSetAside();
    bool sweep(const QString &relativeDir, QString *error);

    QString m_installDir;
    QVector<Staged> m_staged;
    QStringList m_madeDirectories;
    std::unique_ptr<QFile> m_journal;
    bool m_renaming = false;
    // Committed or rolled back: nothing more to undo, and a journal kept for the next run stays.
    bool m_ended = false;
    quint64 m_committedBytes = 0;
    QStringList m_leftOver;
};
