#pragma once

// How much of the memory mappings of this process is resident, as the kernel counts it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Calls `take(begin, end, residentKib)` for each mapping of this process.
template<typename Take>
void forEachMapping(Take take)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    unsigned long long begin = 0;
    unsigned long long end = 0;
    while (std::getline(smaps, line)) {
        unsigned long long first = 0;
        unsigned long long last = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &first, &last) == 2) {
            begin = first;
            end = last;
            continue;
        }
        long kib = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1)
            take(begin, end, kib);
    }
}

// Resident kibibytes of the mapping that holds `address`; -1 when no mapping holds it.
inline long residentKibOfMappingAt(const void *address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    long resident = -1;
    forEachMapping([&](unsigned long long begin, unsigned long long end, long kib) {
        if (wanted >= begin && wanted < end)
            resident = kib;
    });
    return resident;
}

// Resident kibibytes of the mappings that lie within the `size` bytes at `address`, however many
// pieces the kernel keeps them in.
inline long residentKibWithin(const void *address, size_t size)
{
    const auto from = reinterpret_cast<std::uintptr_t>(address);
    long resident = 0;
    forEachMapping([&](unsigned long long begin, unsigned long long end, long kib) {
        if (begin >= from && end <= from + size)
            resident += kib;
    });
    return resident;
}
