#include "filebackedrange.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Whether [begin, end) lies in one mapping of the process that is read-only, backed by a file
// (an inode) and holds no page copied privately: handing back a copied page, as in a section
// the loader relocates and then write-protects, would lose the changes.
bool inCleanFileMapping(uintptr_t begin, uintptr_t end)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t mapBegin = 0;
        uintptr_t mapEnd = 0;
        char permissions[5] = {};
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %llu", &mapBegin, &mapEnd, permissions, &inode) == 4) {
            inside = begin >= mapBegin && end <= mapEnd && permissions[0] == 'r' && permissions[1] != 'w' && inode != 0;
            continue;
        }
        unsigned long long anonymousKib = 0;
        if (inside && std::sscanf(line.c_str(), "Anonymous: %llu kB", &anonymousKib) == 1)
            return anonymousKib == 0;
    }
    return false;
}

} // namespace

std::optional<FileBackedRange> FileBackedRange::find(const void *data, size_t size)
{
    const auto begin = reinterpret_cast<uintptr_t>(data);
    if (!data || size == 0 || begin + size < begin || !inCleanFileMapping(begin, begin + size))
        return std::nullopt;
    return FileBackedRange(static_cast<const char *>(data), size);
}

void FileBackedRange::release(size_t offset, size_t length) const
{
    if (offset >= m_size)
        return;
    length = std::min(length, m_size - offset);
    const auto pageSize = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(m_data + offset);
    const uintptr_t firstPage = (begin + pageSize - 1) / pageSize * pageSize;
    const uintptr_t endPage = (begin + length) / pageSize * pageSize;
    if (firstPage < endPage)
        madvise(reinterpret_cast<void *>(firstPage), endPage - firstPage, MADV_DONTNEED);
}
