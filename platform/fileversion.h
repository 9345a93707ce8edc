#pragma once

#include <QString>

#include <array>
#include <optional>

namespace FileVersion {

// The four 16-bit numbers of an executable's file version, most significant first;
// nothing for a file that carries no version.
std::optional<std::array<quint16, 4>> read(const QString &path);

} // namespace FileVersion
