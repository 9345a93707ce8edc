#include "lzma2units.h"

#include <Alloc.h>
#include <Lzma2DecMt.h>

#include <algorithm>
#include <cstring>

namespace {

// The control byte that opens each chunk of an LZMA2 stream: 1 and 2 open stored chunks (1
// resetting the dictionary), from 0x80 on LZMA chunks, whose bits 5 and 6 say what they reset
// (both set: the dictionary too) and whether new properties follow the sizes (bit 6).
constexpr Byte kStoredResettingDictionary = 0x01;
constexpr Byte kStored = 0x02;
constexpr Byte kLzma = 0x80;
constexpr Byte kLzmaWithProperties = 0xC0;
constexpr Byte kLzmaResettingDictionary = 0xE0;
constexpr size_t kLongestHeader = 6;
// The pieces each thread reads its units' packed bytes into, kept from unit to unit: as large as
// a huge page, so that on Linux they too fault in a page each.
constexpr size_t kInputPiece = size_t(2) << 20;

struct Chunk {
    size_t headerSize;
    UInt32 packedSize;
    UInt32 unpackedSize;
    bool resetsDictionary;
};

// False for the end of the stream, a control byte that opens no chunk, or a cut header.
bool readChunkHeader(const Byte *header, size_t available, Chunk *chunk)
{
    const Byte control = header[0];
    if (control == kStoredResettingDictionary || control == kStored) {
        if (available < 3)
            return false;
        const UInt32 size = ((UInt32(header[1]) << 8) | header[2]) + 1;
        *chunk = {3, size, size, control == kStoredResettingDictionary};
        return true;
    }
    const size_t headerSize = control >= kLzmaWithProperties ? 6 : 5;
    if (control < kLzma || available < headerSize)
        return false;
    *chunk = {headerSize, ((UInt32(header[3]) << 8) | header[4]) + 1,
              (((UInt32(control) & 0x1F) << 16) | (UInt32(header[1]) << 8) | header[2]) + 1,
              control >= kLzmaResettingDictionary};
    return true;
}

// The packed bytes, read in order by the decoder's threads (one at a time).
struct PackedInput {
    ISeqInStream vt;
    ILookInStreamPtr stream;
    UInt64 left;
};

SRes readPacked(ISeqInStreamPtr vt, void *buffer, size_t *size)
{
    auto *input = reinterpret_cast<PackedInput *>(const_cast<ISeqInStream *>(vt));
    *size = size_t(std::min<UInt64>(*size, input->left));
    if (*size == 0)
        return SZ_OK;
    const void *looked = nullptr;
    RINOK(ILookInStream_Look(input->stream, &looked, size))
    std::memcpy(buffer, looked, *size);
    input->left -= *size;
    return ILookInStream_Skip(input->stream, *size);
}

struct OrderedOutput {
    ISeqOutStream vt;
    const Lzma2Units::Output *output;
    SRes result;
};

size_t writeOutput(ISeqOutStreamPtr vt, const void *data, size_t size)
{
    auto *sink = reinterpret_cast<OrderedOutput *>(const_cast<ISeqOutStream *>(vt));
    if (sink->result == SZ_OK)
        sink->result = (*sink->output)(static_cast<const Byte *>(data), size);
    return sink->result == SZ_OK ? size : 0;
}

} // namespace

size_t Lzma2Units::firstUnitSize(ILookInStreamPtr stream, UInt64 start, UInt64 packed)
{
    UInt64 position = 0;
    UInt64 unpacked = 0;
    while (position < packed && unpacked <= kLargestUnit) {
        const void *header = nullptr;
        size_t available = size_t(std::min<UInt64>(kLongestHeader, packed - position));
        if (LookInStream_SeekTo(stream, start + position) != SZ_OK || ILookInStream_Look(stream, &header, &available) != SZ_OK
            || available == 0)
            return 0;
        Chunk chunk{};
        if (!readChunkHeader(static_cast<const Byte *>(header), available, &chunk))
            return 0;
        if (chunk.resetsDictionary && unpacked != 0)
            return size_t(unpacked);
        position += chunk.headerSize + chunk.packedSize;
        unpacked += chunk.unpackedSize;
    }
    return 0;
}

Lzma2Units::Decoder::Decoder(unsigned threads)
    : m_threads(threads)
{
}

Lzma2Units::Decoder::~Decoder()
{
    if (m_decoder)
        Lzma2DecMt_Destroy(m_decoder);
}

SRes Lzma2Units::Decoder::decode(Byte property, ILookInStreamPtr stream, UInt64 start, UInt64 packed, UInt64 total,
                                 size_t unitSize, const Output &output)
{
    if (!m_decoder && !(m_decoder = Lzma2DecMt_Create(&g_BigAlloc, &g_BigAlloc)))
        return SZ_ERROR_MEM;
    RINOK(LookInStream_SeekTo(stream, start))
    PackedInput input{{readPacked}, stream, packed};
    OrderedOutput sink{{writeOutput}, &output, SZ_OK};

    CLzma2DecMtProps properties;
    Lzma2DecMtProps_Init(&properties);
    properties.numThreads = m_threads;
    properties.outBlockMax = unitSize;
    properties.inBlockMax = unitSize + unitSize / 16;
    properties.inBufSize_MT = kInputPiece;

    UInt64 consumed = 0;
    int decodedInParallel = 0;
    const SRes result = Lzma2DecMt_Decode(m_decoder, property, &properties, &sink.vt, &total, 1, &input.vt, &consumed,
                                          &decodedInParallel, nullptr);
    if (sink.result != SZ_OK)
        return sink.result;
    RINOK(result)
    return consumed == packed ? SZ_OK : SZ_ERROR_DATA;
}
