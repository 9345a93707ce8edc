#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QSize>
#include <QString>

// The travel banner's picture comes from the network and fills the first carousel slide. A
// small file can declare a picture of gigabytes, so its size is read before anything decodes it.
namespace BannerPicture {

// The largest picture taken: four times the slide (670 × 295) in each direction.
const QSize kLargest(2680, 1180);

// True when the picture in `data` declares a size beyond the largest taken.
bool isOversized(const QByteArray &data);

// The picture at `path`, decoded once; null when it is no picture, its size cannot be read, or
// it is larger than the largest taken.
QPixmap load(const QString &path);

} // namespace BannerPicture
