#include "largememory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// The size of a transparent huge page on x86-64 and ARM64 with 4 KiB base pages.
constexpr size_t kUnit = size_t(2) << 20;
// How far ahead of a writer kept pages are moved in: the most a decoder writes in one step.
constexpr size_t kPreparedAhead = 2 * kUnit;
// The most of what buffers hand back that is kept for the units they prepare next: as much as a
// decoder may run ahead of the files being written, which is what it fills while they are.
constexpr size_t kSpareCapacity = size_t(16) << 20;

size_t roundUp(size_t value)
{
    return (value + kUnit - 1) / kUnit * kUnit;
}

// Moves the pages of one unit, page tables and all, to `to`, in place of what was there; `from`
// stays mapped and reads as zero, as if handed back. False where the system cannot.
bool moveUnit(unsigned char *from, unsigned char *to)
{
    return mremap(from, kUnit, kUnit, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) == to;
}

bool isResident(unsigned char *unit)
{
    unsigned char firstPage = 0;
    return mincore(unit, 1, &firstPage) == 0 && (firstPage & 1) != 0;
}

// Units handed back by any buffer, kept with their pages until a buffer prepares units ahead of
// its writer: moving pages costs a fraction of giving them back to the system and having fresh
// ones faulted in and zeroed, which on virtual machines costs more than decoding into them.
class SpareUnits
{
public:
    static SpareUnits &instance()
    {
        static SpareUnits spares;
        return spares;
    }

    bool keep(unsigned char *unit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_range)
            m_range = std::make_unique<LargeMemory>(kSpareCapacity);
        if (!m_range->data() || m_kept * kUnit == kSpareCapacity || !moveUnit(unit, m_range->data() + m_kept * kUnit))
            return false;
        ++m_kept;
        return true;
    }

    bool giveTo(unsigned char *unit)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kept == 0 || !moveUnit(m_range->data() + (m_kept - 1) * kUnit, unit))
            return false;
        --m_kept;
        return true;
    }

private:
    SpareUnits() = default;

    std::mutex m_mutex;
    std::unique_ptr<LargeMemory> m_range; // made when the first unit is kept
    size_t m_kept = 0;
};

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
    size_t unit = begin;
    while (unit < end && SpareUnits::instance().keep(m_data + unit))
        unit += kUnit;
    if (unit < end)
        madvise(m_data + unit, end - unit, MADV_DONTNEED);
    return end;
}

void LargeMemory::prepareAhead(size_t position)
{
    if (!m_data)
        return;
    // The writer is the caller, so units wholly ahead of it can take kept pages here and now.
    const size_t firstAhead = roundUp(position);
    const size_t aheadEnd = std::min(firstAhead + kPreparedAhead, m_reserved);
    for (size_t unit = firstAhead; unit < aheadEnd; unit += kUnit) {
        if (!isResident(m_data + unit) && !SpareUnits::instance().giveTo(m_data + unit))
            break;
    }
}
