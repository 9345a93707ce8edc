/*
 * Compares a picture's declared size with one limit before decoding, for bytes in memory or a
 * file.
 */
#include "bannerpicture.h"

#include <QBuffer>
#include <QImageReader>

namespace BannerPicture {

namespace {

bool exceedsLargest(const QSize &size)
{
    // Exactly 2680 × 1180 passes; 2681 × 10 does not.
    return size.width() > kLargest.width() || size.height() > kLargest.height();
}

} // namespace

bool isOversized(const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    const QSize size = QImageReader(&buffer).size();
    // An unreadable size is not oversized here, while load rejects it.
    return size.isValid() && exceedsLargest(size);
}

QPixmap load(const QString &path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    if (!size.isValid() || exceedsLargest(size))
        return QPixmap();
    return QPixmap::fromImage(reader.read());
}

} // namespace BannerPicture
