#pragma once

#include <cstddef>
#include <optional>

// Memory that mirrors a file read-only, such as data built into the executable. Pages of it
// that have been read can be handed back: the system reads them from the file again if they
// are touched, so reading such data through once does not leave all of it resident.
class FileBackedRange
{
public:
    // The range when [data, data + size) lies in one read-only mapping of a file none of whose
    // pages the process has changed; nothing otherwise (heap memory, a writable mapping).
    static std::optional<FileBackedRange> find(const void *data, size_t size);

    // Hands back the whole pages strictly inside [offset, offset + length) of the range.
    void release(size_t offset, size_t length) const;

private:
    FileBackedRange(const char *data, size_t size) : m_data(data), m_size(size) {}

    const char *m_data;
    size_t m_size;
};
