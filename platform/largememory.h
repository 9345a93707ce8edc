#pragma once

#include <cstddef>
#include <memory>

// Large buffers taken from the system directly, in whole units of its largest page size where
// it offers one: on first use each page costs a fault and its zeroing, which on virtual
// machines costs more than the work done on the page, so fewer and bigger pages pay, and a
// thread of the buffer's own can take that cost ahead of a writer. Whole units of a buffer can
// be handed back early and come back zeroed when touched again.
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

    // Has the next few units after `position` made ready for writing, so that a writer moving
    // forward through the buffer does not stop at each fresh page: units wholly after it take
    // pages kept from earlier buffers at once, with whatever those held, and the buffer's own
    // thread faults in the rest. Only the writer calls it, between its writes. A call replaces
    // the one before; where the system cannot do it, nothing is done.
    void prepareAhead(size_t position);

private:
    struct Preparer;
    void prepareAsAsked();

    std::unique_ptr<Preparer> m_preparer;
    unsigned char *m_data = nullptr;
    size_t m_size = 0;
    size_t m_reserved = 0;
};
