#include "filesystemseams.h"

namespace FileSystemSeams {

TestSeam<void(const QString &relativePath)> levelsHeld;

} // namespace FileSystemSeams
