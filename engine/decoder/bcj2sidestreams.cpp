#include "bcj2sidestreams.h"

#include "streamdecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

enum Side : unsigned { kJump, kCall, kRange };

// Packed bytes already in memory, as the decoder's look-ahead stream.
struct MemoryLookStream {
    ILookInStream vt;
    const Byte *data;
    size_t size;
    size_t position = 0;

    MemoryLookStream(const Byte *bytes, size_t count)
        : vt{look, skip, read, seek}
        , data(bytes)
        , size(count)
    {
    }

    static MemoryLookStream *from(ILookInStreamPtr p)
    {
        return reinterpret_cast<MemoryLookStream *>(const_cast<ILookInStream *>(p));
    }
    static SRes look(ILookInStreamPtr p, const void **buffer, size_t *count)
    {
        MemoryLookStream *self = from(p);
        *buffer = self->data + self->position;
        *count = std::min(*count, self->size - self->position);
        return SZ_OK;
    }
    static SRes skip(ILookInStreamPtr p, size_t offset)
    {
        MemoryLookStream *self = from(p);
        self->position += std::min(offset, self->size - self->position);
        return SZ_OK;
    }
    static SRes read(ILookInStreamPtr p, void *buffer, size_t *count)
    {
        const void *here = nullptr;
        RINOK(look(p, &here, count))
        std::memcpy(buffer, here, *count);
        return skip(p, *count);
    }
    static SRes seek(ILookInStreamPtr p, Int64 *position, ESzSeek origin)
    {
        MemoryLookStream *self = from(p);
        const Int64 base = origin == SZ_SEEK_SET ? 0 : origin == SZ_SEEK_CUR ? Int64(self->position) : Int64(self->size);
        if (*position < -base || *position > Int64(self->size) - base)
            return SZ_ERROR_PARAM;
        self->position = size_t(base + *position);
        *position = Int64(self->position);
        return SZ_OK;
    }
};

} // namespace

Bcj2SideStreams::Bcj2SideStreams(const Byte *codersData, ILookInStreamPtr stream, const Stream &jump,
                                 const Stream &call, const Stream &range, ISzAllocPtr alloc)
    : m_codersData(codersData)
    , m_alloc(alloc)
{
    const Stream *sides[3] = {&jump, &call, &range};
    for (unsigned index = kJump; index <= kRange && m_result == SZ_OK; ++index)
        m_result = read(stream, *sides[index], index);
    if (m_result == SZ_OK)
        m_decoding = std::async(std::launch::async, [this] { return decodeAll(); });
}

Bcj2SideStreams::~Bcj2SideStreams()
{
    if (m_decoding.valid())
        m_decoding.wait();
}

bool Bcj2SideStreams::Bytes::allocate(size_t count)
{
    bytes.reset(new (std::nothrow) Byte[std::max<size_t>(count, 1)]);
    size = count;
    return bytes != nullptr;
}

SRes Bcj2SideStreams::read(ILookInStreamPtr stream, const Stream &side, unsigned index)
{
    size_t packedSize = size_t(side.packedSize);
    if (packedSize != side.packedSize)
        return SZ_ERROR_MEM;
    m_coders[index] = side.coder;
    // Stored bytes are read straight into what BCJ2 takes.
    Bytes &packed = side.coder ? m_packed[index] : m_decoded[index];
    if (!packed.allocate(packedSize) || (side.coder && !m_decoded[index].allocate(side.size)))
        return SZ_ERROR_MEM;
    RINOK(LookInStream_SeekTo(stream, side.packedStart))
    return LookInStream_Read(stream, packed.bytes.get(), packedSize);
}

SRes Bcj2SideStreams::decodeAll()
{
    for (unsigned index = kJump; index <= kCall; ++index) {
        MemoryLookStream packed(m_packed[index].bytes.get(), m_packed[index].size);
        RINOK(StreamDecoder::decode(*m_coders[index], m_codersData, &packed.vt, 0, packed.size,
                                    m_decoded[index].bytes.get(), m_decoded[index].size, m_alloc,
                                    StreamDecoder::kTakenWhole))
        m_packed[index].bytes.reset();
    }
    return SZ_OK;
}

SRes Bcj2SideStreams::attachTo(CBcj2Dec &bcj2)
{
    if (m_decoding.valid())
        m_result = m_decoding.get();
    RINOK(m_result)
    const auto attach = [&](unsigned bcj2Stream, unsigned index) {
        bcj2.bufs[bcj2Stream] = m_decoded[index].bytes.get();
        bcj2.lims[bcj2Stream] = m_decoded[index].bytes.get() + m_decoded[index].size;
    };
    attach(BCJ2_STREAM_JUMP, kJump);
    attach(BCJ2_STREAM_CALL, kCall);
    attach(BCJ2_STREAM_RC, kRange);
    return SZ_OK;
}
