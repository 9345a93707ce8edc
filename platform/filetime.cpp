#include "filetime.h"

namespace {

constexpr quint64 kTicksPerSecond = 10000000;
constexpr qint64 kSecondsFrom1601To1970 = 11644473600;

} // namespace

namespace FileTime {

std::optional<QDateTime> toUtcSeconds(quint64 fileTime)
{
    if (fileTime > quint64(INT64_MAX))
        return std::nullopt;
    const qint64 secondsSince1970 = qint64(fileTime / kTicksPerSecond) - kSecondsFrom1601To1970;
    return QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC);
}

} // namespace FileTime
