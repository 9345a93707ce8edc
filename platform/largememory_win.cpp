#include "largememory.h"

#include <windows.h>

#include <cstdint>

namespace {

// The allocation granularity of Windows, the unit handed back.
constexpr size_t kUnit = size_t(64) << 10;

size_t roundUp(size_t value)
{
    return (value + kUnit - 1) / kUnit * kUnit;
}

} // namespace

LargeMemory::LargeMemory(size_t size)
{
    if (size == 0 || size > SIZE_MAX - kUnit)
        return;
    const size_t reserved = roundUp(size);
    void *memory = VirtualAlloc(nullptr, reserved, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory)
        return;
    m_data = static_cast<unsigned char *>(memory);
    m_size = size;
    m_reserved = reserved;
}

LargeMemory::~LargeMemory()
{
    if (m_data)
        VirtualFree(m_data, 0, MEM_RELEASE);
}

size_t LargeMemory::release(size_t from, size_t to)
{
    if (!m_data)
        return from;
    const size_t begin = roundUp(from);
    const size_t end = (to < m_size ? to : m_size) / kUnit * kUnit;
    if (begin >= end)
        return from;
    // Decommitting gives the pages back; committing again at once keeps the range usable,
    // and its pages come back zeroed when they are next touched.
    VirtualFree(m_data + begin, end - begin, MEM_DECOMMIT);
    VirtualAlloc(m_data + begin, end - begin, MEM_COMMIT, PAGE_READWRITE);
    return end;
}
