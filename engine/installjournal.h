#pragma once

#include "filesystem.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

// The write-ahead journal of one install transaction, at the top of the install directory:
// each name the run is about to make, and then what it made there, one line at a time, each
// written whole by one call before the step that relies on it. A line carries a check of its
// own, so that a journal a power cut left with a torn or zeroed end is read up to its last whole
// line and no further.
namespace InstallJournal {

enum class Step : char {
    FoldersToMake = 'D',   // path: the folder whose missing levels are about to be made
    FolderMade = 'd',      // path, identity: one level made
    TemporaryToMake = 'T', // path: a temporary name about to be created
    TemporaryMade = 't',   // path, identity: the temporary file created there
    RecordToMake = 'K',    // path: the install's record about to be created
    RecordMade = 'k',      // path, identity: the record created there
    // path, temporary, setAside, size, digest. Without a temporary, an earlier version's file
    // only goes aside: one the new version drops, or that gives way to a folder.
    Rename = 'R',
    SetAsideMade = 's',    // path, identity: what goes once the commit is done (set aside, an earlier record)
    // path, setAside, identity: what the run found in a folder that went aside to give way to a
    // file, by its path inside that folder
    WithinSetAside = 'w',
    Committed = 'C',       // every rename done and on the disk: what remains is clearing up
};

struct Line {
    Step step = Step::Committed;
    QString path;
    FileSystem::FileIdentity identity;
    QString temporary;
    QString setAside;
    quint64 size = 0;
    QByteArray digest;
};

// A line of any step but Rename.
Line named(Step step, const QString &path = QString(), const FileSystem::FileIdentity &identity = {});
Line rename(const QString &path, const QString &temporary, const QString &setAside, quint64 size, const QByteArray &digest);

QByteArray encoded(const Line &line);

// The lines of a journal up to the first that is torn, damaged or names what no run of the
// installer would: a path the name rule refuses, or a temporary or set-aside name that is not
// one of the path it stands beside.
QVector<Line> decoded(const QByteArray &bytes);

// A journal this run writes.
class Writer
{
public:
    // Creates the journal at the first generation whose name is free.
    bool create(const QString &installDir, QString *error);
    bool isOpen() const { return m_file != nullptr; }
    QString name() const { return m_name; }

    // Appends whole lines; `flushed`: returns once they are on the disk.
    bool append(const QVector<Line> &lines, bool flushed, QString *error);
    // Returns once every line appended is on the disk.
    bool flush(QString *error);
    const QVector<Line> &lines() const { return m_lines; }

    void close();

private:
    std::unique_ptr<QFile> m_file;
    QString m_name;
    QVector<Line> m_lines;
};

} // namespace InstallJournal
