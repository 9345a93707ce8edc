#include "blockdecoder.h"

#include "blockdecoderseams.h"
#include "folderdecoder.h"

#include <7zCrc.h>

#include <algorithm>

namespace BlockDecoderSeams {

TestSeam<void(size_t settledAhead)> stepped;

} // namespace BlockDecoderSeams

namespace {

template<typename Stream>
Stream *streamFrom(ISeekInStreamPtr vt)
{
    return reinterpret_cast<Stream *>(const_cast<ISeekInStream *>(vt));
}

// Runs `work` with `lock` released.
template<typename Work>
void unlocked(std::unique_lock<std::mutex> &lock, Work work)
{
    lock.unlock();
    work();
    lock.lock();
}

} // namespace

struct BlockDecoder::File {
    File(const CSzArEx &db, UInt32 fileIndex)
        : index(fileIndex)
        , block(db.FileToFolder[fileIndex])
    {
        if (block != kNoBlock) {
            const UInt64 start = db.UnpackPositions[fileIndex];
            offset = size_t(start - db.UnpackPositions[db.FolderToFile[block]]);
            end = offset + size_t(db.UnpackPositions[size_t(fileIndex) + 1] - start);
        }
        restart();
    }

    // Hashing starts again at the file's first byte.
    void restart()
    {
        crc = CRC_INIT_VAL;
        Md5_Init(&md5);
        hashed = offset;
    }

    void hashUpTo(const Byte *blockData, size_t upTo)
    {
        crc = CrcUpdate(crc, blockData + hashed, upTo - hashed);
        Md5_Update(&md5, blockData + hashed, upTo - hashed);
        hashed = upTo;
    }

    const UInt32 index;
    const UInt32 block; // kNoBlock for an empty file
    size_t offset = 0;  // where the file begins in its block
    size_t end = 0;
    size_t hashed = 0;  // the checksums hold the block's bytes from `offset` up to this
    UInt32 crc = 0;
    CMd5 md5;
};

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

SRes BlockDecoder::verifiedBytes(UInt32 fileIndex, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE])
{
    *data = nullptr;
    *size = 0;
    File file(*m_db, fileIndex);
    if (file.block == kNoBlock) {
        Md5_Final(&file.md5, md5);
        return SZ_OK; // an empty file has no block
    }
    RINOK(hashWhileSettling(file))
    handBackBefore(file);
    return finishAndCheck(file, data, size, md5);
}

// Waits until the file's bytes have settled, or its block has failed, and hashes each piece that
// settles meanwhile with no lock held. A decoder that fails on the block before this one, after
// the caller left it, never gets here: decoding then starts again from this block.
SRes BlockDecoder::hashWhileSettling(File &file)
{
    Slot &slot = slotFor(file.block);
    const auto served = [&] { return slot.block == file.block && (slot.settled >= file.end || slot.finished); };
    const auto unhashed = [&] { return slot.block == file.block && slot.settled > file.hashed; };
    std::unique_lock<std::mutex> lock(m_mutex);
    do {
        if (!decodesInTurn(file.block))
            unlocked(lock, [&] { startFrom(file.block); file.restart(); });
        m_reading = file.block;
        m_readingUpTo = file.end;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return served() || unhashed() || !decodesInTurn(file.block); });
        if (!served() && unhashed()) {
            const Byte *blockData = slot.memory->data();
            const size_t upTo = slot.settled;
            unlocked(lock, [&] { file.hashUpTo(blockData, upTo); });
        }
    } while (!served());
    // A block without memory is one that failed for want of it.
    if (slot.settled < file.end || !slot.memory || !slot.memory->data())
        return slot.result != SZ_OK ? slot.result : SRes(SZ_ERROR_FAIL);
    return SZ_OK;
}

// The files before this one are written: what the decoder is done with there can go, except what
// the next block in this buffer will fill again, as fresh memory costs more than kept.
void BlockDecoder::handBackBefore(const File &file)
{
    const UInt32 nextInBuffer = file.block + 2;
    const size_t refilled = nextInBuffer < m_db->db.NumFolders ? size_t(SzAr_GetFolderUnpackSize(&m_db->db, nextInBuffer)) : 0;
    Slot &slot = slotFor(file.block);
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t from = std::max(slot.released, refilled);
    const size_t to = std::min(file.offset, slot.unread);
    size_t released = from;
    unlocked(lock, [&] { released = slot.memory->release(from, to); });
    slot.released = released;
}

// Hashes the file's last piece and checks its CRC-32, as the decoder's own one-file extraction
// does. The caller holds the block, so its memory stays.
SRes BlockDecoder::finishAndCheck(File &file, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE])
{
    const Byte *blockData = slotFor(file.block).memory->data();
    file.hashUpTo(blockData, file.end);
    Md5_Final(&file.md5, md5);
    if (SzBitWithVals_Check(&m_db->CRCs, file.index) && CRC_GET_DIGEST(file.crc) != m_db->CRCs.Vals[file.index])
        return SZ_ERROR_CRC;
    *data = blockData + file.offset;
    *size = file.end - file.offset;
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
    return FolderDecoder::decode(
        &m_db->db, block, &m_lookStream->vt, m_db->dataPos, slot.memory->data(), size, m_alloc,
        [this, &slot, size](size_t settled, size_t unread) { settle(slot, settled, unread, size); }, m_units.get());
}

// After each step, on the thread that settled it. Whatever settles beyond the file the caller
// works on stays in memory until the caller gets there: only so much runs ahead, unless the block
// is all there already.
void BlockDecoder::settle(Slot &slot, size_t settled, size_t unread, size_t size)
{
    size_t ahead = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.settled = settled;
        slot.unread = unread;
        ahead = aheadOfCaller(slot);
    }
    m_changed.notify_all();
    BlockDecoderSeams::stepped.notify(ahead);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return slot.settled == size || aheadOfCaller(slot) <= kSettledAhead; });
}

// How far the slot's settled bytes reach beyond the end of the file the caller works on, under
// m_mutex. None once decoding stops, nor in a block the caller has left: that one is decoded
// through, to get to the block it waits for.
size_t BlockDecoder::aheadOfCaller(const Slot &slot) const
{
    if (m_cancelled || slot.block < m_reading)
        return 0;
    const size_t working = slot.block == m_reading ? m_readingUpTo : 0;
    return slot.settled - std::min(slot.settled, working);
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
