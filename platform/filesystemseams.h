#pragma once

#include "testseam.h"

#include <QString>

// The file layer's seams (testseam.h).
namespace FileSystemSeams {

// Called on the calling thread once every level above a name is open (and on Windows held), just
// before FileSystem::createNewFile makes it, FileSystem::rename renames it or
// FileSystem::removeName removes it, with the name's relative path. Unset: nothing is called.
extern TestSeam<void(const QString &relativePath)> levelsHeld;

} // namespace FileSystemSeams
