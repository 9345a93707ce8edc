#include "filesystemhook.h"

#include "filesystem.h"

#include <atomic>

namespace {

std::atomic<FileSystem::LevelsHeldHook> hook{nullptr};

} // namespace

namespace FileSystem {

void setLevelsHeldHook(LevelsHeldHook newHook)
{
    hook.store(newHook);
}

} // namespace FileSystem

namespace FileSystemHook {

void levelsHeld(const QString &relativePath)
{
    if (const FileSystem::LevelsHeldHook current = hook.load())
        current(relativePath);
}

} // namespace FileSystemHook
