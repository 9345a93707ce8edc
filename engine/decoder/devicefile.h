#pragma once

#include "filebackedrange.h"

#include <7zTypes.h>

#include <QtGlobal>

#include <optional>

class QIODevice;

// The file layer under the decoder's stream interfaces: reads the payload and writes the
// extracted files through a borrowed device, in pieces. Results follow the decoder's WRes
// convention: 0 on success, non-zero on failure.
class DeviceFile
{
public:
    int openForReading(QIODevice *device);
    // Writes go to a device its owner opened; it should be unbuffered, so that a failing
    // write is reported by the write itself and not lost in a flush at close.
    void attachForWriting(QIODevice *device);
    // `size` holds the requested count on entry and the count transferred on return; a short
    // count with result 0 means the device had no more to give or take.
    int read(void *buffer, size_t *size);
    int write(const void *buffer, size_t *size);
    int close();

    QIODevice *device() const { return m_device; }

private:
    QIODevice *m_device = nullptr;
};

// The decoder's seekable input stream over a DeviceFile.
struct DeviceInStream {
    DeviceInStream();

    // Looks for the open device's bytes lying in memory that mirrors a file (a resource of the
    // executable, read in place); the pages read from there are then handed back as reading
    // goes on, so the payload does not stay resident once decoded.
    void findInPlaceBytes();

    ISeekInStream vt; // first member: the decoder hands back a pointer to it
    DeviceFile file;
    qint32 lastError = 0;
    std::optional<FileBackedRange> inPlace;
};
