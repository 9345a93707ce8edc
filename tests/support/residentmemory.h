#pragma once

// How much of a memory mapping of this process is resident, as the kernel counts it.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

// Resident kibibytes of the mapping that holds `address`; -1 when no mapping holds it.
inline long residentKibOfMappingAt(const void *address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long begin = 0;
        unsigned long long end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2) {
            inside = wanted >= begin && wanted < end;
            continue;
        }
        long kib = 0;
        if (inside && std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1)
            return kib;
    }
    return -1;
}
