#include "md5digest.h"

#include <Md5.h>

#include <QIODevice>

namespace {

constexpr qint64 kPieceSize = 256 * 1024;

QByteArray finish(CMd5 &md5)
{
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    Md5_Final(&md5, reinterpret_cast<Byte *>(digest.data()));
    return digest;
}

} // namespace

namespace Md5Digest {

std::optional<QByteArray> ofDevice(QIODevice *device)
{
    CMd5 md5;
    Md5_Init(&md5);
    QByteArray piece(int(kPieceSize), Qt::Uninitialized);
    for (;;) {
        const qint64 count = device->read(piece.data(), kPieceSize);
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return finish(md5);
        Md5_Update(&md5, reinterpret_cast<const Byte *>(piece.constData()), size_t(count));
    }
}

} // namespace Md5Digest
