// Fuzz target: the manifest loader, on input handed to it as ":/res/json/fileMd5.json" in a
// bundle, as the installer's worker loads it.

#include "memoryresource.h"
#include "payloadmanifest.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray manifest(reinterpret_cast<const char *>(data), int(size));
    const MemoryResource bundle(QStringLiteral("/res"), {{QStringLiteral("json/fileMd5.json"), manifest}});
    if (!bundle.isRegistered())
        qFatal("fuzz_manifest: the bundle did not register");

    // The sanitizers judge what the loader does with the bytes.
    loadPayloadManifest();
    return 0;
}
