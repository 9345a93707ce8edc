#pragma once

#include "testseam.h"

#include <QString>

// The file layer's seams (testseam.h).
namespace FileSystemSeams {

// Called on the calling thread once every level above a name is open (and on Windows held), just
// before FileSystem::createNewFile makes it, FileSystem::rename renames it or
// FileSystem::removeName removes it, with the name's relative path. Unset: nothing is called.
extern TestSeam<void(const QString &relativePath)> levelsHeld;

enum class Flush { File, Volume, Directory };

// Called once a flush of the file layer has returned successfully: a file's (flushFile, and
// startFlush where it flushes the file itself), the volume's, or a folder's, with the folder's
// relative path. The order of the durable steps shows through it where no power can be cut.
// Unset: nothing is called.
extern TestSeam<void(Flush flush, const QString &relativePath)> flushed;

// Windows only: asked for each name FileSystem::lookUp looks at, in place of the owner its
// security descriptor names, whether that owner is one only the installer's identity could be
// (Wine keeps no owners). Unset: the owner is read from the volume.
extern TestSeam<bool(const QString &relativePath)> ownerIsInstallers;

} // namespace FileSystemSeams
