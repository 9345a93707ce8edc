#include "devicefile.h"

#include <QFile>
#include <QResource>

#include <algorithm>

namespace {

// What the system's file cache takes best: an install onto ext4 written in pieces of 4 MiB took
// a tenth longer on these machines than in pieces of this size, on tmpfs the same.
constexpr size_t kPieceSize = 256 * 1024;
// Windows' invalid-parameter code, kept so the error word means the same on every system.
constexpr qint32 kInvalidParameter = 87;

DeviceInStream *streamOf(ISeekInStreamPtr vt)
{
    return reinterpret_cast<DeviceInStream *>(const_cast<ISeekInStream *>(vt));
}

SRes readStream(ISeekInStreamPtr vt, void *buffer, size_t *size)
{
    DeviceInStream *stream = streamOf(vt);
    const qint64 start = stream->inPlace ? stream->file.device()->pos() : 0;
    stream->lastError = stream->file.read(buffer, size);
    if (stream->inPlace && stream->lastError == 0)
        stream->inPlace->release(size_t(start), *size);
    return stream->lastError == 0 ? SZ_OK : SZ_ERROR_READ;
}

SRes seekStream(ISeekInStreamPtr vt, Int64 *position, ESzSeek origin)
{
    DeviceInStream *stream = streamOf(vt);
    QIODevice *device = stream->file.device();
    qint64 target = 0;
    switch (origin) {
    case SZ_SEEK_SET:
        target = *position;
        break;
    case SZ_SEEK_CUR:
        target = device->pos() + *position;
        break;
    case SZ_SEEK_END:
        target = device->size() + *position;
        break;
    default:
        stream->lastError = kInvalidParameter;
        return SZ_ERROR_READ;
    }
    const bool moved = device->seek(target);
    *position = device->pos();
    stream->lastError = moved ? 0 : -1;
    return moved ? SZ_OK : SZ_ERROR_READ;
}

// Moves *size bytes in pieces; a piece of -1 is an error, a piece of 0 ends early without one.
template<typename Transfer>
int transferInPieces(size_t *size, Transfer transfer)
{
    const size_t requested = *size;
    *size = 0;
    while (*size < requested) {
        const qint64 count = transfer(*size, std::min(requested - *size, kPieceSize));
        if (count < 0)
            return 1;
        if (count == 0)
            return 0;
        *size += size_t(count);
    }
    return 0;
}

} // namespace

int DeviceFile::openForReading(QIODevice *device)
{
    if (!device->open(QIODevice::ReadOnly))
        return 1;
    m_device = device;
    return 0;
}

void DeviceFile::attachForWriting(QIODevice *device)
{
    m_device = device;
}

int DeviceFile::read(void *buffer, size_t *size)
{
    char *next = static_cast<char *>(buffer);
    return transferInPieces(size, [&](size_t done, size_t piece) { return m_device->read(next + done, qint64(piece)); });
}

int DeviceFile::write(const void *buffer, size_t *size)
{
    const char *next = static_cast<const char *>(buffer);
    return transferInPieces(size, [&](size_t done, size_t piece) { return m_device->write(next + done, qint64(piece)); });
}

int DeviceFile::close()
{
    if (m_device && m_device->isOpen())
        m_device->close();
    return 0;
}

DeviceInStream::DeviceInStream()
{
    vt.Read = readStream;
    vt.Seek = seekStream;
}

void DeviceInStream::findInPlaceBytes()
{
    inPlace.reset();
    const auto *resourceFile = qobject_cast<const QFile *>(file.device());
    if (!resourceFile || !resourceFile->fileName().startsWith(QLatin1Char(':')))
        return;
    const QResource resource(resourceFile->fileName());
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression)
        inPlace = FileBackedRange::find(resource.data(), size_t(resource.size()));
}
