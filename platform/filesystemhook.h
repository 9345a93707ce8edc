#pragma once

#include <QString>

namespace FileSystemHook {

// Calls the hook a test has set, if any (see FileSystem::setLevelsHeldHook).
void levelsHeld(const QString &relativePath);

} // namespace FileSystemHook
