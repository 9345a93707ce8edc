#pragma once

#include "folderdecoder.h"

#include <Bcj2.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// BCJ2 run on a thread of its own over the main stream's bytes as they are decoded, so that
// the decoding thread only decodes. The pieces it is handed must stay untouched until it has
// taken them.
class Bcj2Stage
{
public:
    // `bcj2` writes to `out`; `settled` is told how far the output is final, from the stage's
    // thread. `ready` gives `bcj2` every input but the main stream, on the stage's thread before
    // it takes the first piece; its error ends the stage.
    Bcj2Stage(CBcj2Dec &bcj2, Byte *out, const FolderDecoder::Settled &settled, std::function<SRes()> ready);
    ~Bcj2Stage();
    Bcj2Stage(const Bcj2Stage &) = delete;
    Bcj2Stage &operator=(const Bcj2Stage &) = delete;

    // Hands on the next piece of the main stream; BCJ2's error once it has failed.
    SRes supply(const Byte *piece, size_t count);
    // Waits until the main stream's bytes before `position` are taken.
    SRes waitTaken(UInt64 position);
    // Waits until everything supplied is taken, and ends the thread.
    SRes finish();

private:
    struct Piece {
        const Byte *data;
        size_t count;
    };

    void takePieces();
    void stop();

    CBcj2Dec &m_bcj2;
    Byte *const m_out;
    const FolderDecoder::Settled &m_settled;
    const std::function<SRes()> m_ready;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    UInt64 m_supplied = 0;
    UInt64 m_taken = 0;
    SRes m_result = SZ_OK;
    bool m_stopping = false;
    std::thread m_thread;
};
