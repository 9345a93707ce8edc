#include "filebackedrange.h"

// Windows keeps the pages of an image as it sees fit and trims them under memory pressure by
// itself; nothing here asks it to drop them sooner.
std::optional<FileBackedRange> FileBackedRange::find(const void *, size_t)
{
    return std::nullopt;
}

void FileBackedRange::release(size_t, size_t) const
{
}
