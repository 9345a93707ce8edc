/*
 * Decodes one block by matching its coder graph against two shapes that can report progress. A
 * lone coder writes straight into the output buffer, which doubles as its dictionary, while BCJ2
 * gets its main stream through a window. Whatever matches neither shape goes to the SDK's
 * whole-block call. On the two stepped paths the block's checksum, if it has one, is compared
 * after the last step, so bytes already reported as settled can belong to a block that ends in an
 * error.
 */
#include "folderdecoder.h"

#include "bcj2sidestreams.h"
#include "bcj2stage.h"
#include "streamdecoder.h"

#include <7zCrc.h>
#include <Bcj2.h>

namespace {

constexpr UInt32 kBcj2 = 0x303011B;

using StreamDecoder::Taker;

bool isSingleCoder(const CSzFolder &folder)
{
    return folder.NumCoders == 1 && StreamDecoder::decodes(folder.Coders[0]) && folder.NumPackStreams == 1
        && folder.PackStreams[0] == 0 && folder.NumBonds == 0;
}

// The one binding of BCJ2's four inputs that the archive format's writers use.
bool isBcj2OverMainCoders(const CSzFolder &folder)
{
    // Inputs are numbered across the coders: 0 to 2 belong to coders 0 to 2, and 3 to 6 are BCJ2's
    // main, call, jump and range inputs. The bond of input 5 to output 0 thus feeds the jump input
    // from coder 0, and packed stream 1 goes straight to input 6. decodeBcj2 relies on these
    // numbers, so the two must change together.
    return folder.NumCoders == 4 && StreamDecoder::decodes(folder.Coders[0]) && StreamDecoder::decodes(folder.Coders[1])
        && StreamDecoder::decodes(folder.Coders[2]) && folder.Coders[3].MethodID == kBcj2 && folder.Coders[3].NumStreams == 4
        && folder.NumPackStreams == 4 && folder.PackStreams[0] == 2 && folder.PackStreams[1] == 6
        && folder.PackStreams[2] == 1 && folder.PackStreams[3] == 0 && folder.NumBonds == 3
        && folder.Bonds[0].InIndex == 5 && folder.Bonds[0].OutIndex == 0 && folder.Bonds[1].InIndex == 4
        && folder.Bonds[1].OutIndex == 1 && folder.Bonds[2].InIndex == 3 && folder.Bonds[2].OutIndex == 2;
}

struct FolderLayout {
    const Byte *codersData;
    const UInt64 *unpackSizes;  // per coder
    const UInt64 *packPositions; // per packed stream, relative to packStart
    UInt64 packStart;

    UInt64 packedStart(UInt32 stream) const { return packStart + packPositions[stream]; }
    // The next stream's position ends this one, so the table needs one entry more than there are
    // streams: with positions 0, 100 and 130, stream 1 is 30 bytes long.
    UInt64 packedSize(UInt32 stream) const { return packPositions[stream + 1] - packPositions[stream]; }
};

// Where size_t has 32 bits the conversion can drop high bits, which comparing back reveals. The
// cut value is stored even when the answer is false.
bool fits(UInt64 size, size_t *into)
{
    *into = size_t(size);
    return *into == size;
}

// BCJ2: coder 0 gives the jump stream, coder 1 the call stream, coder 2 the main stream, and
// packed stream 1 holds the range coder's bytes. The side streams decode on a thread of their
// own while the main stream decodes through a window as large as its dictionary, and BCJ2 turns
// it into output on a thread of its own as it comes, once the side streams are there.
SRes decodeBcj2(const CSzFolder &folder, const FolderLayout &layout, ILookInStreamPtr stream, Byte *out, size_t size,
                ISzAllocPtr alloc, const FolderDecoder::Settled &settled, Lzma2Units::Decoder *units)
{
    size_t jumpSize = 0, callSize = 0, mainSize = 0, rangeSize = 0;
    if (!fits(layout.unpackSizes[0], &jumpSize) || !fits(layout.unpackSizes[1], &callSize)
        || !fits(layout.packedSize(1), &rangeSize))
        return SZ_ERROR_MEM;
    if (!fits(layout.unpackSizes[2], &mainSize) || mainSize > size)
        return SZ_ERROR_PARAM;
    // Call and jump streams consist of 4-byte addresses, and the three streams together make up
    // the output: 1000 main, 40 call and 8 jump bytes need a size of 1048.
    if ((jumpSize & 3) != 0 || (callSize & 3) != 0 || mainSize + jumpSize + callSize != size)
        return SZ_ERROR_DATA;

    Bcj2SideStreams sides(layout.codersData, stream, {layout.packedStart(3), layout.packedSize(3), &folder.Coders[0], jumpSize},
                          {layout.packedStart(2), layout.packedSize(2), &folder.Coders[1], callSize},
                          {layout.packedStart(1), rangeSize}, alloc);
    static const Byte kNothing = 0;
    CBcj2Dec bcj2;
    Bcj2Dec_Init(&bcj2);
    bcj2.bufs[BCJ2_STREAM_MAIN] = bcj2.lims[BCJ2_STREAM_MAIN] = &kNothing;
    bcj2.dest = out;
    bcj2.destLim = out + size;

    SRes decoded = SZ_OK;
    SRes staged = SZ_OK;
    {
        // The inner scope destroys the stage before the code below touches bcj2, which both use.
        Bcj2Stage stage(bcj2, out, settled, [&sides, &bcj2] { return sides.attachTo(bcj2); });
        const Taker toStage{[&stage](const Byte *fresh, size_t count, UInt64, size_t) { return stage.supply(fresh, count); },
                            [&stage](UInt64 position) { return stage.waitTaken(position); }};
        decoded = StreamDecoder::decode(folder.Coders[2], layout.codersData, stream, layout.packedStart(0),
                                        layout.packedSize(0), nullptr, mainSize, alloc, toStage, units);
        if (decoded == SZ_OK)
            staged = stage.finish();
    }
    RINOK(decoded)
    RINOK(staged)
    bcj2.bufs[BCJ2_STREAM_MAIN] = bcj2.lims[BCJ2_STREAM_MAIN] = &kNothing;
    // The main stream's window is gone once its decode has returned, hence the empty range. This
    // last call can still write output that needs only the side streams.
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
                           size_t size, ISzAllocPtr alloc, const Settled &settled, Lzma2Units::Decoder *units)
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
    // Only the unread count is replaced by 0; the settled count passes through, so progress is
    // still reported.
    const Settled report = checkedWhole ? Settled([&settled](size_t bytes, size_t) { settled(bytes, 0); }) : settled;
    SRes result = SZ_OK;
    if (isSingleCoder(folder)) {
        const Taker toOutput{[&report](const Byte *, size_t, UInt64 decoded, size_t reach) {
            // Matches reach back at most `reach` bytes: with 10 MiB decoded and a reach of 4 MiB,
            // the first 6 MiB are not read again. Until more than the reach is decoded the answer
            // is 0, as the subtraction would wrap.
            report(size_t(decoded), decoded > reach ? size_t(decoded) - reach : 0);
            return SRes(SZ_OK);
        }};
        result = StreamDecoder::decode(folder.Coders[0], codersData, stream, layout.packedStart(0), layout.packedSize(0),
                                       out, size, alloc, toOutput, units);
    } else if (isBcj2OverMainCoders(folder)) {
        result = decodeBcj2(folder, layout, stream, out, size, alloc, report, units);
    } else {
        // The SDK call compares the block checksum itself, so this path returns before the check
        // below.
        result = SzAr_DecodeFolder(archive, block, stream, dataPos, out, size, alloc);
        if (result == SZ_OK)
            settled(size, size);
        return result;
    }
    if (result == SZ_OK && checkedWhole && CrcCalc(out, size) != archive->FolderCRCs.Vals[block])
        result = SZ_ERROR_CRC;
    return result;
}
