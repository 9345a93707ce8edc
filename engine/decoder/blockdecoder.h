#pragma once

#include "entryreader.h"
#include "largememory.h"
#include "lzma2units.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The stepped reader: serves the bytes of an open archive's files from their decoded solid
// blocks. A thread of its own decodes the blocks in turn, each in steps, while the caller
// verifies and writes the files whose bytes have settled; it works at most one block and a few
// MiB ahead of the caller, so at most two decoded blocks are held, and hands back the memory of
// files the caller is done with. Each of the two buffers is kept from block to block and sized
// once for the largest block it will take, so it is mapped once. A block whose LZMA2 stream is
// made of independent units decodes on up to `threads` threads. docs/engine.md draws it.
class BlockDecoder : public EntryReader
{
public:
    // Reads through `lookStream`, whose real stream it cuts off when it stops decoding. The
    // database and the stream must outlive the decoder.
    BlockDecoder(const CSzArEx *db, CLookToRead2 *lookStream, ISzAllocPtr alloc, unsigned threads = 1);
    ~BlockDecoder() override;
    BlockDecoder(const BlockDecoder &) = delete;
    BlockDecoder &operator=(const BlockDecoder &) = delete;

    SRes verifiedBytes(UInt32 fileIndex, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE]) override;

    // How far decoded bytes may settle beyond the file the caller works on before the decoder
    // waits (it notices at the end of a step).
    static constexpr size_t kSettledAhead = size_t(16) << 20;

private:
    static constexpr UInt32 kNoBlock = 0xFFFFFFFF;

    // Guarded by m_mutex, except the memory, which only the decoding thread replaces, and only
    // while the caller is done with the block it held and before the slot shows the next one.
    struct Slot {
        std::unique_ptr<LargeMemory> memory;
        UInt32 block = kNoBlock;
        size_t settled = 0;
        size_t unread = 0;   // the decoder will not read below this again
        size_t released = 0; // handed back or kept on purpose below this
        bool finished = false;
        SRes result = SZ_OK;
    };

    // The real stream under the look-ahead reader, failing every read once cancelled.
    struct CancellableStream {
        ISeekInStream vt;
        ISeekInStreamPtr inner = nullptr;
        const std::atomic<bool> *cancelled = nullptr;
    };

    // The file a caller asked for, and its checksums as far as its bytes are hashed.
    struct File;

    Slot &slotFor(UInt32 block) { return m_slots[block % 2]; }
    bool decodesInTurn(UInt32 block) const;
    void startFrom(UInt32 block);
    void stopDecoding();

    // The steps of verifiedBytes, on the caller's thread.
    SRes hashWhileSettling(File &file);
    void handBackBefore(const File &file);
    SRes finishAndCheck(File &file, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE]);

    // The decoding side: the decoding thread, and whichever thread settles a step.
    void decodeInTurn(UInt32 firstBlock);
    SRes decode(Slot &slot, UInt32 block, size_t size);
    void settle(Slot &slot, size_t settled, size_t unread, size_t size);
    size_t aheadOfCaller(const Slot &slot) const;
    bool makeRoom(Slot &slot, UInt32 block, size_t size);

    const CSzArEx *m_db;
    CLookToRead2 *m_lookStream;
    ISzAllocPtr m_alloc;
    std::unique_ptr<Lzma2Units::Decoder> m_units; // with more than one thread
    CancellableStream m_stream;
    std::atomic<bool> m_cancelled{false};
    Slot m_slots[2];
    size_t m_largest[2] = {0, 0};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    UInt32 m_firstBlock = kNoBlock; // where the decoding thread began
    UInt32 m_reading = kNoBlock;    // the caller's block; the blocks before it are done with
    size_t m_readingUpTo = 0;       // the end of the file the caller works on there
    UInt32 m_failedBlock = kNoBlock;
    std::thread m_decoding;
};
