#include "wholeblockreader.h"

WholeBlockReader::WholeBlockReader(const CSzArEx *db, ILookInStreamPtr stream, ISzAllocPtr allocMain,
                                   ISzAllocPtr allocTemp)
    : m_db(db)
    , m_stream(stream)
    , m_allocMain(allocMain)
    , m_allocTemp(allocTemp)
{
}

WholeBlockReader::~WholeBlockReader()
{
    ISzAlloc_Free(m_allocMain, m_block);
}

SRes WholeBlockReader::verifiedBytes(UInt32 index, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE])
{
    size_t offset = 0;
    size_t length = 0;
    const SRes result = SzArEx_Extract(m_db, m_stream, index, &m_blockIndex, &m_block, &m_blockSize, &offset, &length,
                                       m_allocMain, m_allocTemp);
    *data = result == SZ_OK && length != 0 ? m_block + offset : nullptr;
    *size = result == SZ_OK ? length : 0;
    CMd5 digest;
    Md5_Init(&digest);
    Md5_Update(&digest, *data, *size);
    Md5_Final(&digest, md5);
    return result;
}
