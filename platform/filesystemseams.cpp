#include "filesystemseams.h"

namespace FileSystemSeams {

TestSeam<void(const QString &relativePath)> levelsHeld;
TestSeam<void(Flush flush, const QString &relativePath)> flushed;
TestSeam<bool(const QString &relativePath)> ownerIsInstallers;

} // namespace FileSystemSeams
