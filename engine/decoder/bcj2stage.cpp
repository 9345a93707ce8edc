#include "bcj2stage.h"

Bcj2Stage::Bcj2Stage(CBcj2Dec &bcj2, Byte *out, const FolderDecoder::Settled &settled, std::function<SRes()> ready)
    : m_bcj2(bcj2)
    , m_out(out)
    , m_settled(settled)
    , m_ready(std::move(ready))
    , m_thread([this] { takePieces(); })
{
}

Bcj2Stage::~Bcj2Stage()
{
    stop();
}

SRes Bcj2Stage::supply(const Byte *piece, size_t count)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_result != SZ_OK)
            return m_result;
        m_pieces.push_back({piece, count});
        m_supplied += count;
    }
    m_changed.notify_all();
    return SZ_OK;
}

SRes Bcj2Stage::waitTaken(UInt64 position)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_taken >= position || m_result != SZ_OK; });
    return m_result;
}

SRes Bcj2Stage::finish()
{
    UInt64 supplied = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        supplied = m_supplied;
    }
    const SRes result = waitTaken(supplied);
    stop();
    return result;
}

void Bcj2Stage::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Bcj2Stage::takePieces()
{
    const SRes ready = m_ready();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (ready != SZ_OK) {
        m_result = ready;
        m_changed.notify_all();
        return;
    }
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_pieces.empty(); });
        if (m_stopping)
            return;
        const Piece piece = m_pieces.front();
        lock.unlock();

        m_bcj2.bufs[BCJ2_STREAM_MAIN] = piece.data;
        m_bcj2.lims[BCJ2_STREAM_MAIN] = piece.data + piece.count;
        SRes result = Bcj2Dec_Decode(&m_bcj2);
        // The piece is written over once taken: what BCJ2 leaves of it is lost.
        if (result == SZ_OK && m_bcj2.bufs[BCJ2_STREAM_MAIN] != m_bcj2.lims[BCJ2_STREAM_MAIN])
            result = SZ_ERROR_DATA;
        if (result == SZ_OK) {
            const size_t written = size_t(m_bcj2.dest - m_out);
            m_settled(written, written);
        }

        lock.lock();
        m_pieces.pop_front();
        m_taken += piece.count;
        m_result = result;
        m_changed.notify_all();
        if (result != SZ_OK)
            return;
    }
}
