#include "filebackedrange.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct Mapping {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char permissions[5] = {};
    unsigned long long inode = 0;
};

// Reads the address-range line of a mapping as /proc/self/maps and smaps write it.
bool parseMappingLine(const std::string &line, Mapping &mapping)
{
    return std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s %*s %*s %llu", &mapping.begin, &mapping.end,
                       mapping.permissions, &mapping.inode) == 4;
}

bool isReadOnlyFileMappingOf(const Mapping &mapping, uintptr_t begin, uintptr_t end)
{
    return begin >= mapping.begin && end <= mapping.end && mapping.permissions[0] == 'r'
           && mapping.permissions[1] != 'w' && mapping.inode != 0;
}

// A quick look at the plain mapping list first: smaps computes page statistics for every
// mapping, which is slow in a process with many of them, and most data never qualifies.
bool inReadOnlyFileMapping(uintptr_t begin, uintptr_t end)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    Mapping mapping;
    while (std::getline(maps, line)) {
        if (parseMappingLine(line, mapping) && isReadOnlyFileMappingOf(mapping, begin, end))
            return true;
    }
    return false;
}

// Whether [begin, end) lies in one mapping of the process that is read-only, backed by a file
// (an inode) and holds no page copied privately: handing back a copied page, as in a section
// the loader relocates and then write-protects, would lose the changes.
bool inCleanFileMapping(uintptr_t begin, uintptr_t end)
{
    if (!inReadOnlyFileMapping(begin, end))
        return false;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    Mapping mapping;
    while (std::getline(smaps, line)) {
        if (parseMappingLine(line, mapping)) {
            inside = isReadOnlyFileMappingOf(mapping, begin, end);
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
