/*
 * Decodes one coder's packed bytes in bounded steps and passes each step to a Taker. Given an
 * output buffer, it decodes in place and the buffer serves as the dictionary. Without one, LZMA,
 * LZMA2 and Copy data runs through a circular window: the taker's makeRoom must agree before old
 * bytes are overwritten, and is called once more before the window is freed. LZMA2 with
 * independent units can instead go to the multi-threaded decoder, whose pieces are cut into steps
 * of the same limit.
 */
#include "streamdecoder.h"

#include <Lzma2Dec.h>
#include <LzmaDec.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "largememory.h"
#include "lzma2units.h"

namespace {

using StreamDecoder::Taker;

// Method ids of the archive format.
constexpr UInt32 kCopy = 0;
constexpr UInt32 kLzma = 0x30101;
constexpr UInt32 kLzma2 = 0x21;

// Packed input taken per step: the decoder's own read size.
constexpr size_t kStepInput = size_t(1) << 18;
// Output per step at most, for data that packs very well: how far the output may run ahead of
// what its taker has seen.
constexpr size_t kStepOutput = size_t(4) << 20;

// Lzma and Lzma2 give decodeLzmaInSteps the same set of calls: allocate, start, then decode and
// rewind as needed, and release. There is no destructor to free the state, so each path after a
// successful allocate has to reach release.
struct Lzma {
    static constexpr bool kMayEndWithoutMark = true;
    CLzmaDec state;

    Lzma() { LzmaDec_CONSTRUCT(&state) }
    SRes allocate(const Byte *props, unsigned propsSize, ISzAllocPtr alloc)
    {
        // Allocates the probability tables only; the dictionary memory belongs to the caller and
        // is set in start.
        return LzmaDec_AllocateProbs(&state, props, propsSize, alloc);
    }
    void start(Byte *dictionary, size_t size)
    {
        state.dic = dictionary;
        state.dicBufSize = size;
        LzmaDec_Init(&state);
    }
    size_t position() const { return state.dicPos; }
    // Moves the write position alone. The bytes of the last lap stay in place and remain the
    // history that matches copy from, until they are overwritten.
    void rewind() { state.dicPos = 0; }
    size_t reach() const { return state.prop.dicSize; }
    SRes decode(size_t limit, const Byte *input, SizeT *consumed, ELzmaFinishMode finish, ELzmaStatus *status)
    {
        return LzmaDec_DecodeToDic(&state, limit, input, consumed, finish, status);
    }
    void release(ISzAllocPtr alloc) { LzmaDec_FreeProbs(&state, alloc); }
};

struct Lzma2 {
    // An LZMA2 stream closes with an end byte of its own, so reaching the expected size is not
    // enough to call it finished.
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
    // Waits even when decoding failed, because the taker may still hold pointers into the window.
    // The decoding error then wins over the taker's.
    const SRes taken = taker.makeRoom(handedOver);
    return result != SZ_OK ? result : taken;
}

template<typename Decoder>
SRes decodeLzmaInSteps(const Byte *props, unsigned propsSize, ILookInStreamPtr stream, UInt64 packed, Byte *out,
                       UInt64 total, ISzAllocPtr alloc, const Taker &taker)
{
    Decoder decoder;
    RINOK(decoder.allocate(props, propsSize, alloc))
    std::unique_ptr<LargeMemory> window;
    size_t dictionarySize = size_t(total);
    if (!out) {
        // The window never needs to exceed the output: 100 MiB with a 16 MiB dictionary takes 16
        // MiB, but 3 MiB of output takes only 3.
        dictionarySize = size_t(std::min<UInt64>(total, std::max<size_t>(decoder.reach(), 1)));
        window = std::make_unique<LargeMemory>(dictionarySize);
        out = window->data();
        if (!out) {
            decoder.release(alloc);
            return SZ_ERROR_MEM;
        }
    }
    decoder.start(out, dictionarySize);

    SRes result = SZ_OK;
    // Output offset of the window's first byte in this lap; adding the decoder's position gives
    // the total decoded so far.
    UInt64 lapStart = 0;
    UInt64 handedOver = 0; // what the taker has been given; a failing step gives nothing
    for (;;) {
        // Rewinds only if more output is due. At the very end the position stays at the limit, so
        // that the end mark can still be read.
        if (decoder.position() == dictionarySize && lapStart + dictionarySize < total) {
            lapStart += dictionarySize;
            decoder.rewind();
        }
        const size_t lapLimit = size_t(std::min<UInt64>(dictionarySize, total - lapStart));
        const size_t limit = std::min(lapLimit, decoder.position() + kStepOutput);
        // A new lap overwrites the oldest bytes. With a 16 MiB window, lapStart at 16 MiB and a
        // limit of 4 MiB, output up to 20 MiB replaces the first 4 MiB, so the taker must be done
        // with those. With a full output buffer this is never true.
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
        // Only the step that can reach the total asks the decoder to finish there; any other limit
        // is just a step boundary, which may fall inside a match.
        result = decoder.decode(limit, static_cast<const Byte *>(input), &consumed,
                                lapStart + limit == total ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        packed -= consumed;
        // Looking does not advance the stream. Input the decoder left unused is not skipped and is
        // seen again in the next step.
        if (result == SZ_OK)
            result = ILookInStream_Skip(stream, consumed);
        const UInt64 decoded = lapStart + decoder.position();
        // A step may consume input without giving output, for example when it reads just the end
        // mark; the taker is not called for it.
        if (result == SZ_OK && decoder.position() != before) {
            result = taker.step(out + before, decoder.position() - before, decoded, decoder.reach());
            handedOver = decoded;
        }
        if (result != SZ_OK)
            break;
        // The mark has to come exactly where both sizes run out: an early end or packed bytes left
        // behind it are errors.
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            result = decoded == total && packed == 0 ? SZ_OK : SZ_ERROR_DATA;
            break;
        }
        if (Decoder::kMayEndWithoutMark && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK && decoded == total
            && packed == 0)
            break;
        // Neither side moved, as when the packed bytes run out before the total is reached;
        // without this check the loop would never end.
        if (consumed == 0 && decoder.position() == before) {
            result = SZ_ERROR_DATA;
            break;
        }
    }
    // Frees the tables only. The window lives until the function returns, after the taker has been
    // waited for.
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
        // Empty output may have no memory at all: the loop is then skipped, so the modulo by a
        // zero bufferSize is not reached.
        if (!out && bufferSize != 0)
            return SZ_ERROR_MEM;
    }
    SRes result = SZ_OK;
    UInt64 done = 0;
    while (result == SZ_OK && done < total) {
        const size_t at = size_t(done % bufferSize);
        const void *input = nullptr;
        // A piece stops at the end of the buffer. If a 256 KiB window got 100 KiB from the first
        // look, the next piece is at most 156 KiB.
        size_t piece = size_t(std::min<UInt64>(std::min(kStepInput, bufferSize - at), total - done));
        if (done + piece > bufferSize)
            result = taker.makeRoom(done + piece - bufferSize);
        if (result == SZ_OK)
            result = ILookInStream_Look(stream, &input, &piece);
        // An empty look means the stream ended before its stated size, and would otherwise repeat
        // forever.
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

// LZMA2 made of independent units, decoded on several threads. The output comes in order in
// the decoder's own buffers: copied to `out`, or else taken from there before it goes back.
SRes decodeUnits(Lzma2Units::Decoder &units, Byte property, ILookInStreamPtr stream, UInt64 start, UInt64 packed,
                 Byte *out, UInt64 total, size_t unitSize, const Taker &taker)
{
    UInt64 done = 0;
    const SRes result = units.decode(
        property, stream, start, packed, total, unitSize, [&](const Byte *piece, size_t count) {
            // Checked before copying, to keep the write inside `out`. As done never passes total,
            // the subtraction cannot wrap.
            if (count > total - done)
                return SRes(SZ_ERROR_DATA);
            for (size_t at = 0; at < count;) {
                // A piece can be a whole unit, so it is cut up to let the taker see progress: 10
                // MiB becomes steps of 4, 4 and 2 MiB.
                const size_t step = std::min(kStepOutput, count - at);
                const Byte *fresh = piece + at;
                if (out) {
                    std::memcpy(out + done, fresh, step);
                    fresh = out + done;
                }
                at += step;
                done += step;
                // Nothing of the output is read again by the decoder.
                RINOK(taker.step(fresh, step, done, 0))
            }
            // The piece is valid only until this returns, so without `out` the taker must finish
            // with it first. Copied bytes need no such wait.
            return out ? SRes(SZ_OK) : taker.makeRoom(done);
        });
    if (out)
        return result == SZ_OK && done != total ? SRes(SZ_ERROR_DATA) : result;
    return allTakenFrom(taker, done, result == SZ_OK && done != total ? SRes(SZ_ERROR_DATA) : result);
}

} // namespace

namespace StreamDecoder {

const Taker kTakenWhole{[](const Byte *, size_t, UInt64, size_t) { return SRes(SZ_OK); }};

// The switch in decode has to handle every method accepted here.
bool decodes(const CSzCoderInfo &coder)
{
    return coder.NumStreams == 1 && (coder.MethodID == kCopy || coder.MethodID == kLzma || coder.MethodID == kLzma2);
}

SRes decode(const CSzCoderInfo &coder, const Byte *codersData, ILookInStreamPtr stream, UInt64 start, UInt64 packed,
            Byte *out, UInt64 total, ISzAllocPtr alloc, const Taker &taker, Lzma2Units::Decoder *units)
{
    RINOK(LookInStream_SeekTo(stream, start))
    const Byte *props = codersData + coder.PropsOffset;
    switch (coder.MethodID) {
    case kCopy:
        return copyInSteps(stream, packed, out, total, taker);
    case kLzma:
        return decodeLzmaInSteps<Lzma>(props, coder.PropsSize, stream, packed, out, total, alloc, taker);
    case kLzma2:
        if (units && coder.PropsSize == 1) {
            // Finding the unit size moves the stream through the chunk headers. The unit decoder
            // seeks back to the start itself, while the fallback for a size of 0 needs the seek
            // below.
            if (const size_t unitSize = Lzma2Units::firstUnitSize(stream, start, packed))
                return decodeUnits(*units, props[0], stream, start, packed, out, total, unitSize, taker);
            RINOK(LookInStream_SeekTo(stream, start))
        }
        return decodeLzmaInSteps<Lzma2>(props, coder.PropsSize, stream, packed, out, total, alloc, taker);
    default:
        return SZ_ERROR_UNSUPPORTED;
    }
}

} // namespace StreamDecoder
