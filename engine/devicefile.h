#pragma once

#include <7zTypes.h>

#include <QtGlobal>

class QIODevice;

// The file layer under the decoder's stream interfaces: reads the payload and writes the
// extracted files through a borrowed device, in pieces. Results follow the decoder's WRes
// convention: 0 on success, non-zero on failure.
class DeviceFile
{
public:
    int openForReading(QIODevice *device);
    int openForWriting(QIODevice *device);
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

    ISeekInStream vt; // first member: the decoder hands back a pointer to it
    DeviceFile file;
    qint32 lastError = 0;
};
