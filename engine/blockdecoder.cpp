#include "blockdecoder.h"

#include <7zCrc.h>

#include <algorithm>

namespace {

template<typename Stream>
Stream *streamFrom(ISeekInStreamPtr vt)
{
    return reinterpret_cast<Stream *>(const_cast<ISeekInStream *>(vt));
}

} // namespace

BlockDecoder::BlockDecoder(const CSzArEx *db, CLookToRead2 *lookStream, ISzAllocPtr allocMain, ISzAllocPtr allocTemp)
    : m_db(db)
    , m_lookStream(lookStream)
    , m_allocMain(allocMain)
    , m_allocTemp(allocTemp)
{
    m_stream.vt.Read = [](ISeekInStreamPtr vt, void *buffer, size_t *size) -> SRes {
        const CancellableStream *stream = streamFrom<CancellableStream>(vt);
        if (stream->cancelled->load()) {
            *size = 0;
            return SZ_ERROR_PROGRESS;
        }
        return ISeekInStream_Read(stream->inner, buffer, size);
    };
    m_stream.vt.Seek = [](ISeekInStreamPtr vt, Int64 *position, ESzSeek origin) -> SRes {
        return ISeekInStream_Seek(streamFrom<CancellableStream>(vt)->inner, position, origin);
    };
    m_stream.inner = m_lookStream->realStream;
    m_stream.cancelled = &m_cancelled;
    m_lookStream->realStream = &m_stream.vt;

    // Room for the largest block each buffer will take, so it is asked for once and reused.
    for (UInt32 block = 0; block < m_db->db.NumFolders; ++block) {
        const UInt64 size = SzAr_GetFolderUnpackSize(&m_db->db, block);
        if (size == size_t(size))
            m_largest[block % 2] = std::max(m_largest[block % 2], size_t(size));
    }
}

BlockDecoder::~BlockDecoder()
{
    finishAhead(false);
    for (Slot &slot : m_slots)
        ISzAlloc_Free(m_allocMain, slot.buffer);
    m_lookStream->realStream = m_stream.inner;
}

SRes BlockDecoder::fileBytes(UInt32 fileIndex, const Byte **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    const UInt32 block = m_db->FileToFolder[fileIndex];
    if (block == kNoBlock)
        return SZ_OK; // an empty file has no block

    const Byte *blockData = nullptr;
    size_t blockSize = 0;
    const SRes result = blockBytes(block, &blockData, &blockSize);
    if (result != SZ_OK)
        return result;

    // The same bounds and CRC checks as the decoder's own one-file extraction.
    const UInt64 start = m_db->UnpackPositions[fileIndex];
    const UInt64 offset = start - m_db->UnpackPositions[m_db->FolderToFile[block]];
    const UInt64 length = m_db->UnpackPositions[size_t(fileIndex) + 1] - start;
    if (offset + length > blockSize)
        return SZ_ERROR_FAIL;
    if (SzBitWithVals_Check(&m_db->CRCs, fileIndex) && CrcCalc(blockData + offset, size_t(length)) != m_db->CRCs.Vals[fileIndex])
        return SZ_ERROR_CRC;
    *data = blockData + offset;
    *size = size_t(length);
    return SZ_OK;
}

SRes BlockDecoder::blockBytes(UInt32 block, const Byte **data, size_t *size)
{
    Slot &slot = slotFor(block);
    if (block == m_aheadBlock)
        finishAhead(true);
    if (slot.block != block) {
        // Out of order (only a caller that skips around does this): whatever decodes ahead
        // is of no use, and the stream must be free for this block.
        finishAhead(false);
        slot.block = block;
        decode(slot, block);
    }
    if (slot.result == SZ_OK && block + 1 < m_db->db.NumFolders && slotFor(block + 1).block != block + 1)
        startAhead(block + 1);
    *data = slot.buffer;
    *size = slot.size;
    return slot.result;
}

void BlockDecoder::decode(Slot &slot, UInt32 block)
{
    slot.size = 0;
    const UInt64 size = SzAr_GetFolderUnpackSize(&m_db->db, block);
    if (size != size_t(size) || !makeRoom(slot, block, size_t(size))) {
        slot.result = SZ_ERROR_MEM;
        return;
    }
    slot.result = SzAr_DecodeFolder(&m_db->db, block, &m_lookStream->vt, m_db->dataPos, slot.buffer, size_t(size), m_allocTemp);
    if (slot.result == SZ_OK)
        slot.size = size_t(size);
}

bool BlockDecoder::makeRoom(Slot &slot, UInt32 block, size_t size)
{
    if (size <= slot.capacity)
        return true;
    ISzAlloc_Free(m_allocMain, slot.buffer);
    slot.capacity = 0;
    // Untouched memory costs nothing: a buffer bigger than this block is only used as far as
    // each block needs it. When that much is not to be had, the exact size will do.
    size_t &largest = m_largest[block % 2];
    if (largest > size) {
        slot.buffer = static_cast<Byte *>(ISzAlloc_Alloc(m_allocMain, largest));
        if (slot.buffer) {
            slot.capacity = largest;
            return true;
        }
        largest = 0;
    }
    slot.buffer = static_cast<Byte *>(ISzAlloc_Alloc(m_allocMain, size));
    if (slot.buffer)
        slot.capacity = size;
    return slot.buffer || size == 0;
}

void BlockDecoder::startAhead(UInt32 block)
{
    finishAhead(false);
    m_aheadBlock = block;
    Slot &slot = slotFor(block);
    slot.block = block;
    m_ahead = std::thread([this, &slot, block] { decode(slot, block); });
}

void BlockDecoder::finishAhead(bool wanted)
{
    if (!m_ahead.joinable())
        return;
    m_cancelled = !wanted;
    m_ahead.join();
    m_cancelled = false;
    if (!wanted)
        slotFor(m_aheadBlock).block = kNoBlock;
    m_aheadBlock = kNoBlock;
}
