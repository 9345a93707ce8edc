#pragma once

#include <QDateTime>

#include <optional>

namespace FileTime {

// A FILETIME (100-ns units since 1601-01-01 UTC) as a UTC date-time with its sub-second part
// dropped; nothing for values Windows refuses to convert (high bit set).
std::optional<QDateTime> toUtcSeconds(quint64 fileTime);

} // namespace FileTime
