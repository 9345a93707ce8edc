#pragma once

#include "entryreader.h"

// The decoder's own extraction: the block an entry lies in is decoded whole, on the caller's
// thread, and kept until an entry of another block is asked for. The reference the stepped
// reader is checked against.
class WholeBlockReader : public EntryReader
{
public:
    // The database and the stream must outlive the reader.
    WholeBlockReader(const CSzArEx *db, ILookInStreamPtr stream, ISzAllocPtr allocMain, ISzAllocPtr allocTemp);
    ~WholeBlockReader() override;
    WholeBlockReader(const WholeBlockReader &) = delete;
    WholeBlockReader &operator=(const WholeBlockReader &) = delete;

    SRes verifiedBytes(UInt32 index, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE]) override;

private:
    const CSzArEx *m_db;
    ILookInStreamPtr m_stream;
    ISzAllocPtr m_allocMain;
    ISzAllocPtr m_allocTemp;
    UInt32 m_blockIndex = 0xFFFFFFFF;
    Byte *m_block = nullptr;
    size_t m_blockSize = 0;
};
