#include "largememory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// The size of a transparent huge page on x86-64 and ARM64 with 4 KiB base pages.
constexpr size_t kUnit = size_t(2) << 20;

size_t roundUp(size_t value)
{
    return (value + kUnit - 1) / kUnit * kUnit;
}

} // namespace

LargeMemory::LargeMemory(size_t size)
{
    if (size == 0 || size > SIZE_MAX - 2 * kUnit)
        return;
    // One unit more than asked, so that a unit-aligned start can be cut out of it.
    const size_t reserved = roundUp(size) + kUnit;
    void *mapping = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    auto *begin = static_cast<unsigned char *>(mapping);
    auto *aligned = reinterpret_cast<unsigned char *>(roundUp(reinterpret_cast<uintptr_t>(begin)));
    if (aligned != begin)
        munmap(begin, size_t(aligned - begin));
    const size_t kept = roundUp(size);
    if (aligned + kept != begin + reserved)
        munmap(aligned + kept, size_t(begin + reserved - (aligned + kept)));
    // Only a hint: where huge pages are off, ordinary pages serve as well.
    madvise(aligned, kept, MADV_HUGEPAGE);
    m_data = aligned;
    m_size = size;
    m_reserved = kept;
}

LargeMemory::~LargeMemory()
{
    if (m_data)
        munmap(m_data, m_reserved);
}

size_t LargeMemory::release(size_t from, size_t to)
{
    if (!m_data)
        return from;
    const size_t begin = roundUp(from);
    const size_t end = (to < m_size ? to : m_size) / kUnit * kUnit;
    if (begin >= end)
        return from;
    madvise(m_data + begin, end - begin, MADV_DONTNEED);
    return end;
}
