#include "installrecord.h"

#include "filesystemnames.h"

#include <QCryptographicHash>

namespace InstallRecord {

namespace {

constexpr char kField = '\t';
const QByteArray kHeader = QByteArrayLiteral("varnok-record\t1");
const QByteArray kTrailer = QByteArrayLiteral("end");

QByteArray checkOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

} // namespace

QByteArray encoded(const Record &record)
{
    QByteArray bytes = kHeader + kField + QByteArray::number(record.sequence) + '\n';
    for (const File &file : record.files)
        bytes += file.path.toUtf8() + kField + QByteArray::number(file.size) + kField + file.digest.toHex() + '\n';
    return bytes + kTrailer + kField + checkOf(bytes) + '\n';
}

std::optional<Record> decoded(const QByteArray &bytes)
{
    // The check covers everything before the trailer, so a record cut short is never taken.
    const int trailer = bytes.lastIndexOf('\n' + kTrailer + kField);
    if (trailer < 0 || !bytes.endsWith('\n')
        || bytes.mid(trailer + kTrailer.size() + 2).chopped(1) != checkOf(bytes.left(trailer + 1))) {
        return std::nullopt;
    }
    QList<QByteArray> lines = bytes.left(trailer).split('\n');
    const QList<QByteArray> header = lines.takeFirst().split(kField);
    Record record;
    bool sequenceRead = false;
    if (header.size() != 3 || header.at(0) + kField + header.at(1) != kHeader)
        return std::nullopt;
    record.sequence = header.at(2).toULongLong(&sequenceRead);
    if (!sequenceRead)
        return std::nullopt;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(kField);
        bool sizeRead = false;
        QString refused;
        if (fields.size() != 3)
            return std::nullopt;
        File file{QString::fromUtf8(fields.at(0)), fields.at(1).toULongLong(&sizeRead), QByteArray::fromHex(fields.at(2))};
        if (!sizeRead || file.digest.size() != 16 || !FileSystemNames::levelsOf(file.path, &refused))
            return std::nullopt;
        record.files.append(file);
    }
    return record;
}

} // namespace InstallRecord
