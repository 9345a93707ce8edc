#pragma once

#include <7zTypes.h>
#include <Lzma2DecMt.h>

#include <functional>

// An LZMA2 stream whose dictionary is reset now and then is made of units that decode
// independently of each other: the release packer writes such streams, and these units are
// decoded here on several threads at once, by the SDK's multi-threaded LZMA2 decoder. Streams
// without them decode in turn, in StreamDecoder.
namespace Lzma2Units {

// The largest unit decoded on a thread of its own: every thread holds one unit's output.
constexpr size_t kLargestUnit = size_t(64) << 20;

// The unpacked size of the first unit of the `packed` bytes at `start`, read from the chunk
// headers up to the first reset of the dictionary after the start; 0 when the stream is not
// reset within kLargestUnit bytes, ends before, or its headers do not make sense.
size_t firstUnitSize(ILookInStreamPtr stream, UInt64 start, UInt64 packed);

// Takes the output in order, in pieces that are valid until it returns; SZ_OK or its error.
using Output = std::function<SRes(const Byte *piece, size_t count)>;

// The SDK's multi-threaded decoder, kept from stream to stream so that its threads and unit
// buffers are made once. The unit buffers come from the SDK's large-page allocator, which on
// Linux advises them as huge pages, so that they fault in a few large pages rather than
// thousands of small ones; on Windows they are ordinary pages, the SDK's large-page size being
// 0 unless a program sets it. One thread at a time may use it.
class Decoder
{
public:
    explicit Decoder(unsigned threads);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Decodes the `packed` bytes at `start` into `total` bytes, each thread holding one unit of
    // up to `unitSize` bytes; a later unit larger than that makes the rest decode on one thread.
    SRes decode(Byte property, ILookInStreamPtr stream, UInt64 start, UInt64 packed, UInt64 total, size_t unitSize,
                const Output &output);

private:
    const unsigned m_threads;
    CLzma2DecMtHandle m_decoder = nullptr;
};

} // namespace Lzma2Units
