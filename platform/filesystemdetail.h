#pragma once

#include "filesystem.h"

// What each system's file layer answers for FileSystem::lookUp (filesystem.cpp), which adds what
// a level that is not there means.
namespace FileSystem::Detail {

// What lies at relativePath, whose name the rule accepted; `entered` tells whether every level
// above it could be entered.
std::optional<Entry> entryBelowEnteredLevels(const QString &baseDir, const QString &relativePath, bool *entered,
                                             QString *error);

} // namespace FileSystem::Detail
