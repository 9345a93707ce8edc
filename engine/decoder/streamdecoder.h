#pragma once

#include <7z.h>

#include <functional>

namespace Lzma2Units {
class Decoder;
}

// One coder's packed stream, Copy, LZMA or LZMA2, decoded in steps: into the output when there
// is one, or else through a window of the coder's own, as small as its dictionary allows, that
// each step's bytes are taken from before the next lap writes over them.
namespace StreamDecoder {

// What takes a coder's output. `step` is called after each step with the bytes it decoded,
// in the output or in the coder's window, the count decoded so far, and how far back the coder
// may still read its own output. A coder decoding through a window calls `makeRoom` before it
// writes over earlier bytes there: everything before the position given must have been taken.
struct Taker {
    std::function<SRes(const Byte *fresh, size_t count, UInt64 decoded, size_t reach)> step;
    std::function<SRes(UInt64 position)> makeRoom = [](UInt64) { return SRes(SZ_OK); };
};

// For output that is only used once it is all there.
extern const Taker kTakenWhole;

// Whether `coder` is one of those decoded here.
bool decodes(const CSzCoderInfo &coder);

// Decodes the `packed` bytes at `start` into `total` bytes, at `out` or, when it is null,
// through a window of the coder's own. Given `units`, LZMA2 made of independent units decodes
// there on several threads at once, each unit through a buffer of its own; the bytes given to
// `step` then stay valid only until `makeRoom` has been called for them.
SRes decode(const CSzCoderInfo &coder, const Byte *codersData, ILookInStreamPtr stream, UInt64 start, UInt64 packed,
            Byte *out, UInt64 total, ISzAllocPtr alloc, const Taker &taker, Lzma2Units::Decoder *units = nullptr);

} // namespace StreamDecoder
