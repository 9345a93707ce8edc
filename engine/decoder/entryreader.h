#pragma once

#include <7z.h>
#include <Md5.h>

// The verified bytes of an open archive's entries, one entry at a time, in any order (in
// archive order they come fastest). Two readers stand behind it: WholeBlockReader, the
// decoder's own one-block extraction, and BlockDecoder, which decodes blocks in steps on
// threads of its own; PayloadArchive makes one when it opens.
class EntryReader
{
public:
    virtual ~EntryReader() = default;

    // The bytes of entry `index` (not a directory), checked against the CRC-32 the archive
    // holds for it, and their MD5 in `md5`; SZ_OK or the decoder's error. A reader that decodes
    // ahead hashes a file's bytes while they settle, when the caller would otherwise wait. They
    // stay valid until the next call, or until the reader is destroyed.
    virtual SRes verifiedBytes(UInt32 index, const Byte **data, size_t *size, Byte md5[MD5_DIGEST_SIZE]) = 0;
};
