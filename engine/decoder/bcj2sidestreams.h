#pragma once

#include <7z.h>
#include <Bcj2.h>

#include <future>
#include <memory>

// The side streams of a BCJ2 block (its jumps, its calls and the range coder's bytes), a small
// part of the block that BCJ2 needs from its first byte on: read whole here and decoded on a
// thread of their own while the main stream decodes, so that no core waits for them. That
// thread decodes from memory, so nothing stops it early: whoever waits for it waits until the
// streams are decoded or have failed.
class Bcj2SideStreams
{
public:
    // One side stream: where its packed bytes lie, and its coder with the size it decodes to.
    // The range coder's bytes have no coder: they are stored as they are.
    struct Stream {
        UInt64 packedStart;
        UInt64 packedSize;
        const CSzCoderInfo *coder = nullptr;
        size_t size = 0;
    };

    // Reads the packed bytes of the three streams from `stream` on the caller's thread, then
    // starts decoding the jumps and the calls. `codersData` and `alloc` must outlive the object.
    Bcj2SideStreams(const Byte *codersData, ILookInStreamPtr stream, const Stream &jump, const Stream &call,
                    const Stream &range, ISzAllocPtr alloc);
    // Waits for the decoding to end.
    ~Bcj2SideStreams();
    Bcj2SideStreams(const Bcj2SideStreams &) = delete;
    Bcj2SideStreams &operator=(const Bcj2SideStreams &) = delete;

    // Waits until the streams are decoded and has `bcj2` read them; SZ_OK, or the first error
    // in reading or decoding them. Any one thread may call it, once.
    SRes attachTo(CBcj2Dec &bcj2);

private:
    struct Bytes {
        std::unique_ptr<Byte[]> bytes;
        size_t size = 0;

        bool allocate(size_t count);
    };

    SRes read(ILookInStreamPtr stream, const Stream &side, unsigned index);
    SRes decodeAll();

    const Byte *const m_codersData;
    ISzAllocPtr m_alloc;
    const CSzCoderInfo *m_coders[3] = {};
    Bytes m_packed[3];
    Bytes m_decoded[3];
    SRes m_result = SZ_OK;
    std::future<SRes> m_decoding;
};
