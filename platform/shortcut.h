#pragma once

#include <QString>

namespace Shortcut {

// Creates the shortcut `linkPath` to `target`, replacing an earlier shortcut of that name.
bool create(const QString &target, const QString &linkPath);

} // namespace Shortcut
