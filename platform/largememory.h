#pragma once

#include <cstddef>

// Large buffers taken from the system directly, in whole units of its largest page size where
// it offers one: on first use each page costs a fault and its zeroing, which on virtual
// machines costs more than the work done on the page, so fewer and bigger pages pay, and pages
// handed back by one buffer can serve the next units another one fills. Whole units of a
// buffer can be handed back early and come back zeroed when touched again.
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

    // Hands back the whole units inside [from, to), which read as zero when touched again.
    // Returns the end of the last unit handed back, or `from` when none fits: the `from` of the
    // next call. Where the system can move pages, a few units' pages are kept for the units that
    // a buffer prepares next, instead of given back.
    size_t release(size_t from, size_t to);

    // Has the next few units wholly after `position` that hold no pages take pages handed back
    // before (by this buffer or another), with whatever those held, so that a writer moving
    // forward through the buffer does not fault in and zero fresh ones. Only the writer calls
    // it, between its writes. Where no pages are kept, or the system cannot move them, the
    // writer faults in fresh ones as it goes.
    void prepareAhead(size_t position);

private:
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_reserved = 0;
};
