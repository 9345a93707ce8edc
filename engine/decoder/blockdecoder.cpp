#include "blockdecoder.h"

#include "folderdecoder.h"

#include <7zCrc.h>

#include <algorithm>

namespace {

template<typename Stream>
Stream *streamFrom(ISeekInStreamPtr vt)
{
    return reinterpret_cast<Stream *>(const_cast<ISeekInStream *>(vt));
}

} // namespace

BlockDecoder::BlockDecoder(const CSzArEx *db, CLookToRead2 *lookStream, ISzAllocPtr alloc, unsigned threads)
    : m_db(db)
    , m_lookStream(lookStream)
    , m_alloc(alloc)
    , m_units(threads > 1 ? std::make_unique<Lzma2Units::Decoder>(threads) : nullptr)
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
    stopDecoding();
    m_lookStream->realStream = m_stream.inner;
}

std::atomic<size_t> BlockDecoder::s_furthestAhead{0};

SRes BlockDecoder::verifiedBytes(UInt32 fileIndex, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE])
{
    *data = nullptr;
    *size = 0;
    CMd5 digest;
    Md5_Init(&digest);
    const UInt32 block = m_db->FileToFolder[fileIndex];
    if (block == kNoBlock) {
        Md5_Final(&digest, md5);
        return SZ_OK; // an empty file has no block
    }

    const UInt64 start = m_db->UnpackPositions[fileIndex];
    const size_t offset = size_t(start - m_db->UnpackPositions[m_db->FolderToFile[block]]);
    const size_t end = offset + size_t(m_db->UnpackPositions[size_t(fileIndex) + 1] - start);

    // The file's bytes are hashed as they settle, up to `hashed`, while the rest decodes.
    UInt32 crc = CRC_INIT_VAL;
    size_t hashed = offset;
    const auto hashUpTo = [&](const Byte *blockData, size_t upTo) {
        crc = CrcUpdate(crc, blockData + hashed, upTo - hashed);
        Md5_Update(&digest, blockData + hashed, upTo - hashed);
        hashed = upTo;
    };

    std::unique_lock<std::mutex> lock(m_mutex);
    Slot &slot = slotFor(block);
    const auto served = [&] { return slot.block == block && (slot.settled >= end || slot.finished); };
    // A decoder that fails on the block before this one, after the caller left it, never gets
    // here: decoding then starts again from this block.
    do {
        if (!decodesInTurn(block)) {
            lock.unlock();
            startFrom(block);
            crc = CRC_INIT_VAL;
            Md5_Init(&digest);
            hashed = offset;
            lock.lock();
        }
        m_reading = block;
        m_readingUpTo = end;
        m_changed.notify_all();
        m_changed.wait(lock, [&] {
            return served() || (slot.block == block && slot.settled > hashed) || !decodesInTurn(block);
        });
        if (!served() && slot.block == block && slot.settled > hashed) {
            const Byte *blockData = slot.memory->data();
            const size_t upTo = slot.settled;
            lock.unlock();
            hashUpTo(blockData, upTo);
            lock.lock();
        }
    } while (!served());
    // A block without memory is one that failed for want of it.
    if (slot.settled < end || !slot.memory || !slot.memory->data())
        return slot.result != SZ_OK ? slot.result : SRes(SZ_ERROR_FAIL);
    // The files before this one are written: what the decoder is done with there can go, except
    // what the next block in this buffer will fill again, as fresh memory costs more than kept.
    const UInt32 nextInBuffer = block + 2;
    const size_t refilled = nextInBuffer < m_db->db.NumFolders ? size_t(SzAr_GetFolderUnpackSize(&m_db->db, nextInBuffer)) : 0;
    const size_t releaseFrom = std::max(slot.released, refilled);
    const size_t releaseTo = std::min(offset, slot.unread);
    LargeMemory &memory = *slot.memory;
    lock.unlock();
    const size_t released = memory.release(releaseFrom, releaseTo);
    const Byte *blockData = memory.data();
    hashUpTo(blockData, end);
    lock.lock();
    slot.released = released;
    lock.unlock();

    Md5_Final(&digest, md5);
    // The same CRC check as the decoder's own one-file extraction.
    if (SzBitWithVals_Check(&m_db->CRCs, fileIndex) && CRC_GET_DIGEST(crc) != m_db->CRCs.Vals[fileIndex])
        return SZ_ERROR_CRC;
    *data = blockData + offset;
    *size = end - offset;
    return SZ_OK;
}

bool BlockDecoder::decodesInTurn(UInt32 block) const
{
    // Anything else is a caller skipping around: whatever decodes is then of no use.
    return m_decoding.joinable() && block >= m_firstBlock && (block == m_reading || block == m_reading + 1)
        && (m_failedBlock == kNoBlock || block <= m_failedBlock);
}

void BlockDecoder::startFrom(UInt32 block)
{
    stopDecoding();
    for (Slot &slot : m_slots) {
        slot.block = kNoBlock;
        slot.settled = 0;
        slot.finished = false;
    }
    m_firstBlock = block;
    m_reading = block;
    m_failedBlock = kNoBlock;
    m_decoding = std::thread([this, block] { decodeInTurn(block); });
}

void BlockDecoder::stopDecoding()
{
    if (!m_decoding.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
    m_decoding.join();
    m_cancelled = false;
}

void BlockDecoder::decodeInTurn(UInt32 firstBlock)
{
    for (UInt32 block = firstBlock; block < m_db->db.NumFolders; ++block) {
        Slot &slot = slotFor(block);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_cancelled || slot.block == kNoBlock || slot.block < m_reading; });
            if (m_cancelled)
                return;
        }
        // The caller is done with the slot's last block, so its memory may change. The slot shows
        // the new block only once the memory is there: an empty file at the start of the block
        // waits for no decoded byte and is served from that memory at once.
        const UInt64 size = SzAr_GetFolderUnpackSize(&m_db->db, block);
        const bool haveRoom = size == size_t(size) && makeRoom(slot, block, size_t(size));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.block = block;
            slot.settled = 0;
            slot.unread = 0;
            slot.released = 0;
            slot.finished = !haveRoom;
            slot.result = haveRoom ? SRes(SZ_OK) : SRes(SZ_ERROR_MEM);
        }
        const SRes result = haveRoom ? decode(slot, block, size_t(size)) : SRes(SZ_ERROR_MEM);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot.finished = true;
            slot.unread = slot.memory ? slot.memory->size() : 0;
            slot.result = result;
            if (result != SZ_OK)
                m_failedBlock = block;
        }
        m_changed.notify_all();
        if (result != SZ_OK)
            return;
    }
}

SRes BlockDecoder::decode(Slot &slot, UInt32 block, size_t size)
{
    return FolderDecoder::decode(&m_db->db, block, &m_lookStream->vt, m_db->dataPos, slot.memory->data(), size,
                                 m_alloc, [this, &slot, size](size_t settled, size_t unread) {
                                     std::unique_lock<std::mutex> lock(m_mutex);
                                     slot.settled = settled;
                                     slot.unread = unread;
                                     if (!m_cancelled && slot.block >= m_reading) {
                                         const size_t working = slot.block == m_reading ? m_readingUpTo : 0;
                                         const size_t ahead = settled - std::min(settled, working);
                                         if (ahead > s_furthestAhead.load())
                                             s_furthestAhead.store(ahead);
                                     }
                                     m_changed.notify_all();
                                     // Whatever settles beyond what the caller is working on stays
                                     // in memory until the caller gets there: only so much runs ahead,
                                     // unless the block is all there already. A block the caller has
                                     // left is decoded through, to get to the one it waits for.
                                     m_changed.wait(lock, [&] {
                                         const size_t working = slot.block == m_reading ? m_readingUpTo : 0;
                                         return m_cancelled || settled == size || slot.block < m_reading
                                             || settled <= working + kSettledAhead;
                                     });
                                 },
                                 m_units.get());
}

bool BlockDecoder::makeRoom(Slot &slot, UInt32 block, size_t size)
{
    if (slot.memory && size <= slot.memory->size())
        return true;
    slot.memory.reset();
    // Untouched memory costs nothing: a buffer bigger than this block is only used as far as
    // each block needs it. When that much is not to be had, the exact size will do.
    size_t &largest = m_largest[block % 2];
    if (largest > size) {
        slot.memory = std::make_unique<LargeMemory>(largest);
        if (slot.memory->data())
            return true;
        largest = 0;
    }
    slot.memory = std::make_unique<LargeMemory>(std::max<size_t>(size, 1));
    return slot.memory->data() != nullptr;
}
