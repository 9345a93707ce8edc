#pragma once

#include <cstddef>

// Large buffers taken from the system directly, in whole units: on Linux of its largest page
// size where it offers one (on first use each page costs a fault and its zeroing, which on
// virtual machines costs more than the work done on the page, so fewer and bigger pages pay),
// on Windows of its 64 KiB allocation unit. Whole units of a buffer can be handed back early
// and come back zeroed when touched again.
class LargeMemory
{
public:
    explicit LargeMemory(size_t size);
    ~LargeMemory();
    LargeMemory(const LargeMemory &) = delete;
    LargeMemory &operator=(const LargeMemory &) = delete;

    // Null when the system had not that much to give.
    unsigned char *data() const { return m_data; }
    size_t size() const { return m_size; }

    // Hands back the whole units inside [from, to). Returns the end of the last unit handed
    // back, or `from` when none fits: the `from` of the next call.
    size_t release(size_t from, size_t to);

private:
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_reserved = 0;
};
