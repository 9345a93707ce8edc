#pragma once

#include "testseam.h"

#include <cstddef>

// The block decoder's seams (testseam.h).
namespace BlockDecoderSeams {

// Called after each step of decoding, on the thread that settled its bytes, with how far they
// reach beyond the end of the file the caller works on: 0 in a block the caller has left or once
// decoding is stopped. The decoder holds while that is over BlockDecoder::kSettledAhead. Unset:
// nothing is called.
extern TestSeam<void(size_t settledAhead)> stepped;

} // namespace BlockDecoderSeams
