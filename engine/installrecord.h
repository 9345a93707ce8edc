#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>

// What an install put in its folder, file by file with its size and MD5, so that the next
// upgrade can tell the earlier version's own files, unchanged, from the user's: only those may
// be dropped, or give way to a folder. Each install writes a record under a name of its own
// with the next sequence number, and the earlier one goes once the commit is done; between the
// two, the higher number is the one in force.
namespace InstallRecord {

struct File {
    QString path;
    quint64 size = 0;
    QByteArray digest;
};

struct Record {
    quint64 sequence = 0;
    QVector<File> files;
};

QByteArray encoded(const Record &record);

// Empty where the bytes are not a whole record, or name a path the name rule refuses.
std::optional<Record> decoded(const QByteArray &bytes);

} // namespace InstallRecord
