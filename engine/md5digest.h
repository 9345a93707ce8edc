#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// MD5 digests, the manifest's, by the decoder's own implementation: it hashes memory faster than
// QCryptographicHash and takes any size at once.
namespace Md5Digest {

QByteArray ofBytes(const void *data, size_t size);

// Read from the open device in pieces, never whole; nothing when a read fails.
std::optional<QByteArray> ofDevice(QIODevice *device);

} // namespace Md5Digest
