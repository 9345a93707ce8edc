#pragma once

#include <QString>

namespace EntryName {

// The manifest key of an entry: its name with backslash separators.
QString manifestKey(const QString &name);

} // namespace EntryName
