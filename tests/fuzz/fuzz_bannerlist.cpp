// Fuzz target: the reader of the web API's banner list answer.

#include "bannerlist.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const BannerList::Reading reading = BannerList::read(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    // A banner comes only from a document that read as an object.
    if (reading.banner && !reading.error.isEmpty())
        qFatal("fuzz_bannerlist: a banner from an answer that did not read");
    return 0;
}
