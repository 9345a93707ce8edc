/*
 * Holds one process-wide function pointer in an atomic, so setting it cannot race with decoding
 * threads that call it.
 */
#include "blockdecoderhook.h"

#include <atomic>

namespace {

std::atomic<BlockDecoderHook::Stepped> hook{nullptr};

} // namespace

namespace BlockDecoderHook {

void setStepped(Stepped newHook)
{
    hook.store(newHook);
}

void stepped(size_t settledAhead)
{
    if (const Stepped current = hook.load())
        current(settledAhead);
}

} // namespace BlockDecoderHook
