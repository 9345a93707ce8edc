#pragma once

#include <cstddef>

// A seam for tests, which watch the block decoder's back-pressure from outside: unset in the
// installer, where each call below is one load of a null pointer.
namespace BlockDecoderHook {

// Called after each step of decoding, on the thread that settled its bytes, with how far they
// reach beyond the end of the file the caller works on: 0 in a block the caller has left or
// once decoding is stopped. The decoder holds while that is over BlockDecoder::kSettledAhead.
using Stepped = void (*)(size_t settledAhead);
void setStepped(Stepped hook);

// Calls the hook a test has set, if any.
void stepped(size_t settledAhead);

} // namespace BlockDecoderHook
