#pragma once

#include <7z.h>

#include <functional>

namespace Lzma2Units {
class Decoder;
}

// Decodes one solid block of an open archive into a buffer of the block's unpacked size, in
// steps: after each one `settled(n, unread)` says that the first n bytes are final, so the files
// lying there can be verified and written while the rest still decodes, and that the decoder
// will not read the first `unread` bytes again, so their memory may be handed back once they are
// used. The shapes the release packer makes (one LZMA, LZMA2 or Copy coder; BCJ2 over such
// coders) decode in steps; any other shape goes to the decoder's whole-block call and settles
// all at once. Given `units`, LZMA2 made of independent units decodes on its threads; `settled`
// is then called from whichever of them hands on the next bytes in order, one at a time.
namespace FolderDecoder {

using Settled = std::function<void(size_t settledBytes, size_t unreadBytes)>;

SRes decode(const CSzAr *archive, UInt32 block, ILookInStreamPtr stream, UInt64 dataPos, Byte *out, size_t size,
            ISzAllocPtr alloc, const Settled &settled, Lzma2Units::Decoder *units = nullptr);

} // namespace FolderDecoder
