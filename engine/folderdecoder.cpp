#include "folderdecoder.h"

#include "bcj2stage.h"

#include <7zCrc.h>
#include <Bcj2.h>
#include <Lzma2Dec.h>
#include <LzmaDec.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "largememory.h"

namespace {

// Method ids of the archive format.
constexpr UInt32 kCopy = 0;
constexpr UInt32 kLzma = 0x30101;
constexpr UInt32 kLzma2 = 0x21;
constexpr UInt32 kBcj2 = 0x303011B;

// Packed input taken per step: the decoder's own read size.
constexpr size_t kStepInput = size_t(1) << 18;
// Output per step at most, for data that packs very well: how far the output may run ahead of
// what its taker has seen.
constexpr size_t kStepOutput = size_t(4) << 20;

// What takes a coder's output. `step` is called after each step with the bytes it decoded,
// in the output or in the coder's window, the count decoded so far, and how far back the coder
// may still read its own output. A coder decoding through a window calls `makeRoom` before it
// writes over earlier bytes there: everything before the position given must have been taken.
struct Taker {
    std::function<SRes(const Byte *fresh, size_t count, UInt64 decoded, size_t reach)> step;
    std::function<SRes(UInt64 position)> makeRoom = [](UInt64) { return SRes(SZ_OK); };
};

bool isMainCoder(const CSzCoderInfo &coder)
{
    return coder.NumStreams == 1 && (coder.MethodID == kCopy || coder.MethodID == kLzma || coder.MethodID == kLzma2);
}

bool isSingleCoder(const CSzFolder &folder)
{
    return folder.NumCoders == 1 && isMainCoder(folder.Coders[0]) && folder.NumPackStreams == 1
        && folder.PackStreams[0] == 0 && folder.NumBonds == 0;
}

// The one binding of BCJ2's four inputs that the archive format's writers use.
bool isBcj2OverMainCoders(const CSzFolder &folder)
{
    return folder.NumCoders == 4 && isMainCoder(folder.Coders[0]) && isMainCoder(folder.Coders[1])
        && isMainCoder(folder.Coders[2]) && folder.Coders[3].MethodID == kBcj2 && folder.Coders[3].NumStreams == 4
        && folder.NumPackStreams == 4 && folder.PackStreams[0] == 2 && folder.PackStreams[1] == 6
        && folder.PackStreams[2] == 1 && folder.PackStreams[3] == 0 && folder.NumBonds == 3
        && folder.Bonds[0].InIndex == 5 && folder.Bonds[0].OutIndex == 0 && folder.Bonds[1].InIndex == 4
        && folder.Bonds[1].OutIndex == 1 && folder.Bonds[2].InIndex == 3 && folder.Bonds[2].OutIndex == 2;
}

struct Lzma {
    static constexpr bool kMayEndWithoutMark = true;
    CLzmaDec state;

    Lzma() { LzmaDec_CONSTRUCT(&state) }
    SRes allocate(const Byte *props, unsigned propsSize, ISzAllocPtr alloc)
    {
        return LzmaDec_AllocateProbs(&state, props, propsSize, alloc);
    }
    void start(Byte *dictionary, size_t size)
    {
        state.dic = dictionary;
        state.dicBufSize = size;
        LzmaDec_Init(&state);
    }
    size_t position() const { return state.dicPos; }
    void rewind() { state.dicPos = 0; }
    size_t reach() const { return state.prop.dicSize; }
    SRes decode(size_t limit, const Byte *input, SizeT *consumed, ELzmaFinishMode finish, ELzmaStatus *status)
    {
        return LzmaDec_DecodeToDic(&state, limit, input, consumed, finish, status);
    }
    void release(ISzAllocPtr alloc) { LzmaDec_FreeProbs(&state, alloc); }
};

struct Lzma2 {
    static constexpr bool kMayEndWithoutMark = false;
    CLzma2Dec state;

    Lzma2() { Lzma2Dec_CONSTRUCT(&state) }
    SRes allocate(const Byte *props, unsigned propsSize, ISzAllocPtr alloc)
    {
        return propsSize == 1 ? Lzma2Dec_AllocateProbs(&state, props[0], alloc) : SRes(SZ_ERROR_DATA);
    }
    void start(Byte *dictionary, size_t size)
    {
        state.decoder.dic = dictionary;
        state.decoder.dicBufSize = size;
        Lzma2Dec_Init(&state);
    }
    size_t position() const { return state.decoder.dicPos; }
    void rewind() { state.decoder.dicPos = 0; }
    size_t reach() const { return state.decoder.prop.dicSize; }
    SRes decode(size_t limit, const Byte *input, SizeT *consumed, ELzmaFinishMode finish, ELzmaStatus *status)
    {
        return Lzma2Dec_DecodeToDic(&state, limit, input, consumed, finish, status);
    }
    void release(ISzAllocPtr alloc) { Lzma2Dec_FreeProbs(&state, alloc); }
};

// The taker may still be reading a coder's own window: it must be done with all it was given
// before the window goes.
SRes allTakenFrom(const Taker &taker, UInt64 handedOver, SRes result)
{
    const SRes taken = taker.makeRoom(handedOver);
    return result != SZ_OK ? result : taken;
}

// A coder decodes into the output when it is given one. Without, it decodes through a window
// of its own, as small as its dictionary allows, which each step's bytes are taken from before
// the next lap writes over them.
template<typename Decoder>
SRes decodeLzmaInSteps(const Byte *props, unsigned propsSize, ILookInStreamPtr stream, UInt64 packed, Byte *out,
                       UInt64 total, ISzAllocPtr alloc, const Taker &taker)
{
    Decoder decoder;
    RINOK(decoder.allocate(props, propsSize, alloc))
    std::unique_ptr<LargeMemory> window;
    size_t dictionarySize = size_t(total);
    if (!out) {
        dictionarySize = size_t(std::min<UInt64>(total, std::max<size_t>(decoder.reach(), 1)));
        window = std::make_unique<LargeMemory>(dictionarySize);
        out = window->data();
        if (!out) {
            decoder.release(alloc);
            return SZ_ERROR_MEM;
        }
        window->prepareAhead(0);
    }
    decoder.start(out, dictionarySize);

    SRes result = SZ_OK;
    UInt64 lapStart = 0;
    UInt64 handedOver = 0; // what the taker has been given; a failing step gives nothing
    for (;;) {
        if (decoder.position() == dictionarySize && lapStart + dictionarySize < total) {
            lapStart += dictionarySize;
            decoder.rewind();
        }
        const size_t lapLimit = size_t(std::min<UInt64>(dictionarySize, total - lapStart));
        const size_t limit = std::min(lapLimit, decoder.position() + kStepOutput);
        if (lapStart + limit > dictionarySize) {
            result = taker.makeRoom(lapStart + limit - dictionarySize);
            if (result != SZ_OK)
                break;
        }
        const void *input = nullptr;
        size_t available = size_t(std::min<UInt64>(kStepInput, packed));
        result = ILookInStream_Look(stream, &input, &available);
        if (result != SZ_OK)
            break;
        const size_t before = decoder.position();
        SizeT consumed = available;
        ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
        result = decoder.decode(limit, static_cast<const Byte *>(input), &consumed,
                                lapStart + limit == total ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        packed -= consumed;
        if (result == SZ_OK)
            result = ILookInStream_Skip(stream, consumed);
        const UInt64 decoded = lapStart + decoder.position();
        if (window && lapStart == 0)
            window->prepareAhead(decoder.position());
        if (result == SZ_OK && decoder.position() != before) {
            result = taker.step(out + before, decoder.position() - before, decoded, decoder.reach());
            handedOver = decoded;
        }
        if (result != SZ_OK)
            break;
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            result = decoded == total && packed == 0 ? SZ_OK : SZ_ERROR_DATA;
            break;
        }
        if (Decoder::kMayEndWithoutMark && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && decoded == total
            && packed == 0)
            break;
        if (consumed == 0 && decoder.position() == before) {
            result = SZ_ERROR_DATA;
            break;
        }
    }
    decoder.release(alloc);
    return window ? allTakenFrom(taker, handedOver, result) : result;
}

SRes copyInSteps(ILookInStreamPtr stream, UInt64 packed, Byte *out, UInt64 total, const Taker &taker)
{
    if (packed != total)
        return SZ_ERROR_DATA;
    std::unique_ptr<LargeMemory> window;
    size_t bufferSize = size_t(total);
    if (!out) {
        bufferSize = size_t(std::min<UInt64>(total, kStepInput));
        window = std::make_unique<LargeMemory>(bufferSize);
        out = window->data();
        if (!out && bufferSize != 0)
            return SZ_ERROR_MEM;
    }
    SRes result = SZ_OK;
    UInt64 done = 0;
    while (result == SZ_OK && done < total) {
        const size_t at = size_t(done % bufferSize);
        const void *input = nullptr;
        size_t piece = size_t(std::min<UInt64>(std::min(kStepInput, bufferSize - at), total - done));
        if (done + piece > bufferSize)
            result = taker.makeRoom(done + piece - bufferSize);
        if (result == SZ_OK)
            result = ILookInStream_Look(stream, &input, &piece);
        if (result == SZ_OK && piece == 0)
            result = SZ_ERROR_INPUT_EOF;
        if (result != SZ_OK)
            break;
        std::memcpy(out + at, input, piece);
        result = ILookInStream_Skip(stream, piece);
        if (result == SZ_OK) {
            done += piece;
            result = taker.step(out + at, piece, done, 0);
        }
    }
    return window ? allTakenFrom(taker, done, result) : result;
}

// Decodes the packed stream at `start` with one main coder, into `out` or, when it is null,
// through a window of the coder's own.
SRes decodeStream(const CSzCoderInfo &coder, const Byte *codersData, ILookInStreamPtr stream, UInt64 start,
                  UInt64 packed, Byte *out, UInt64 total, ISzAllocPtr alloc, const Taker &taker)
{
    RINOK(LookInStream_SeekTo(stream, start))
    const Byte *props = codersData + coder.PropsOffset;
    switch (coder.MethodID) {
    case kCopy:
        return copyInSteps(stream, packed, out, total, taker);
    case kLzma:
        return decodeLzmaInSteps<Lzma>(props, coder.PropsSize, stream, packed, out, total, alloc, taker);
    case kLzma2:
        return decodeLzmaInSteps<Lzma2>(props, coder.PropsSize, stream, packed, out, total, alloc, taker);
    default:
        return SZ_ERROR_UNSUPPORTED;
    }
}

const Taker kTakenWhole{[](const Byte *, size_t, UInt64, size_t) { return SRes(SZ_OK); }};

struct FolderLayout {
    const Byte *codersData;
    const UInt64 *unpackSizes;  // per coder
    const UInt64 *packPositions; // per packed stream, relative to packStart
    UInt64 packStart;

    UInt64 packedStart(UInt32 stream) const { return packStart + packPositions[stream]; }
    UInt64 packedSize(UInt32 stream) const { return packPositions[stream + 1] - packPositions[stream]; }
};

// The range coder's bytes of BCJ2, stored as they are.
constexpr CSzCoderInfo kStored{0, kCopy, 1, 0};

// A whole side stream of BCJ2, decoded before the main stream; null when it cannot be had.
std::unique_ptr<Byte[]> decodeSideStream(const CSzCoderInfo &coder, const FolderLayout &layout, UInt32 packStream,
                                         ILookInStreamPtr stream, size_t size, ISzAllocPtr alloc, SRes *result)
{
    std::unique_ptr<Byte[]> buffer(new (std::nothrow) Byte[std::max<size_t>(size, 1)]);
    if (!buffer) {
        *result = SZ_ERROR_MEM;
        return nullptr;
    }
    *result = decodeStream(coder, layout.codersData, stream, layout.packedStart(packStream),
                           layout.packedSize(packStream), buffer.get(), size, alloc, kTakenWhole);
    return *result == SZ_OK ? std::move(buffer) : nullptr;
}

bool fits(UInt64 size, size_t *into)
{
    *into = size_t(size);
    return *into == size;
}

// BCJ2: coder 0 gives the jump stream, coder 1 the call stream, coder 2 the main stream, and
// packed stream 1 holds the range coder's bytes. The main stream decodes through a window as
// large as its dictionary, and BCJ2 turns it into output on a thread of its own as it comes.
SRes decodeBcj2(const CSzFolder &folder, const FolderLayout &layout, ILookInStreamPtr stream, Byte *out, size_t size,
                ISzAllocPtr alloc, const FolderDecoder::Settled &settled)
{
    size_t jumpSize = 0, callSize = 0, mainSize = 0, rangeSize = 0;
    if (!fits(layout.unpackSizes[0], &jumpSize) || !fits(layout.unpackSizes[1], &callSize)
        || !fits(layout.packedSize(1), &rangeSize))
        return SZ_ERROR_MEM;
    if (!fits(layout.unpackSizes[2], &mainSize) || mainSize > size)
        return SZ_ERROR_PARAM;
    if ((jumpSize & 3) != 0 || (callSize & 3) != 0 || mainSize + jumpSize + callSize != size)
        return SZ_ERROR_DATA;

    SRes result = SZ_OK;
    const std::unique_ptr<Byte[]> jump = decodeSideStream(folder.Coders[0], layout, 3, stream, jumpSize, alloc, &result);
    if (!jump)
        return result;
    const std::unique_ptr<Byte[]> call = decodeSideStream(folder.Coders[1], layout, 2, stream, callSize, alloc, &result);
    if (!call)
        return result;
    const std::unique_ptr<Byte[]> range = decodeSideStream(kStored, layout, 1, stream, rangeSize, alloc, &result);
    if (!range)
        return result;

    static const Byte kNothing = 0;
    CBcj2Dec bcj2;
    Bcj2Dec_Init(&bcj2);
    bcj2.bufs[BCJ2_STREAM_MAIN] = bcj2.lims[BCJ2_STREAM_MAIN] = &kNothing;
    bcj2.bufs[BCJ2_STREAM_CALL] = call.get();
    bcj2.lims[BCJ2_STREAM_CALL] = call.get() + callSize;
    bcj2.bufs[BCJ2_STREAM_JUMP] = jump.get();
    bcj2.lims[BCJ2_STREAM_JUMP] = jump.get() + jumpSize;
    bcj2.bufs[BCJ2_STREAM_RC] = range.get();
    bcj2.lims[BCJ2_STREAM_RC] = range.get() + rangeSize;
    bcj2.dest = out;
    bcj2.destLim = out + size;

    SRes decoded = SZ_OK;
    SRes staged = SZ_OK;
    {
        Bcj2Stage stage(bcj2, out, settled);
        const Taker toStage{[&stage](const Byte *fresh, size_t count, UInt64, size_t) { return stage.supply(fresh, count); },
                            [&stage](UInt64 position) { return stage.waitTaken(position); }};
        decoded = decodeStream(folder.Coders[2], layout.codersData, stream, layout.packedStart(0), layout.packedSize(0),
                               nullptr, mainSize, alloc, toStage);
        if (decoded == SZ_OK)
            staged = stage.finish();
    }
    RINOK(decoded)
    RINOK(staged)
    bcj2.bufs[BCJ2_STREAM_MAIN] = bcj2.lims[BCJ2_STREAM_MAIN] = &kNothing;
    RINOK(Bcj2Dec_Decode(&bcj2))

    for (unsigned i = 0; i < BCJ2_NUM_STREAMS; ++i) {
        if (bcj2.bufs[i] != bcj2.lims[i])
            return SZ_ERROR_DATA;
    }
    if (bcj2.dest != bcj2.destLim || !Bcj2Dec_IsMaybeFinished(&bcj2))
        return SZ_ERROR_DATA;
    settled(size, size);
    return SZ_OK;
}

} // namespace

SRes FolderDecoder::decode(const CSzAr *archive, UInt32 block, ILookInStreamPtr stream, UInt64 dataPos, Byte *out,
                           size_t size, ISzAllocPtr alloc, const Settled &settled)
{
    const Byte *codersData = archive->CodersData + archive->FoCodersOffsets[block];
    CSzData description{codersData, archive->FoCodersOffsets[size_t(block) + 1] - archive->FoCodersOffsets[block]};
    CSzFolder folder;
    RINOK(SzGetNextFolderItem(&folder, &description))
    if (description.Size != 0 || folder.UnpackStream != archive->FoToMainUnpackSizeIndex[block]
        || size != SzAr_GetFolderUnpackSize(archive, block))
        return SZ_ERROR_FAIL;

    const FolderLayout layout{codersData, archive->CoderUnpackSizes + archive->FoToCoderUnpackSizes[block],
                              archive->PackPositions + archive->FoStartPackStreamIndex[block], dataPos};
    // A block checksum is taken over all of the output once it is decoded, so none of it may be
    // handed back before.
    const bool checkedWhole = SzBitWithVals_Check(&archive->FolderCRCs, block);
    const Settled report = checkedWhole ? Settled([&settled](size_t bytes, size_t) { settled(bytes, 0); }) : settled;
    SRes result = SZ_OK;
    if (isSingleCoder(folder)) {
        result = decodeStream(folder.Coders[0], codersData, stream, layout.packedStart(0), layout.packedSize(0), out,
                              size, alloc, Taker{[&report](const Byte *, size_t, UInt64 decoded, size_t reach) {
                                  report(size_t(decoded), decoded > reach ? size_t(decoded) - reach : 0);
                                  return SRes(SZ_OK);
                              }});
    } else if (isBcj2OverMainCoders(folder)) {
        result = decodeBcj2(folder, layout, stream, out, size, alloc, report);
    } else {
        result = SzAr_DecodeFolder(archive, block, stream, dataPos, out, size, alloc);
        if (result == SZ_OK)
            settled(size, size);
        return result;
    }
    if (result == SZ_OK && checkedWhole && CrcCalc(out, size) != archive->FolderCRCs.Vals[block])
        result = SZ_ERROR_CRC;
    return result;
}
