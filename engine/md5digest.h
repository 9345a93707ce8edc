#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// MD5 digests, the manifest's, of a file already in place, by the decoder's own implementation (the
// readers hash what they decode with it too): it hashes faster than QCryptographicHash.
namespace Md5Digest {

// Read from the open device in pieces, never whole; nothing when a read fails.
std::optional<QByteArray> ofDevice(QIODevice *device);

} // namespace Md5Digest
