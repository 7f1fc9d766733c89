// Fills the owner's queued buffers, in queue order, from mono 22,050 Hz
// samples. The owner's thread queues headers; one audio-side thread at a time
// writes samples. A header is handed back (done bit set with release) only
// once it is full, or by ReturnAll on a reset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "capture/in_flight_gate.h"
#include "capture/spsc_ring.h"
#include "capture/wavein.h"

namespace wavein {

class BlockFiller {
public:
    BlockFiller();

    // Owner side. The header must not be queued already; its done bit is
    // cleared and it waits behind those queued before it.
    MMRESULT Queue(WAVEHDR* header) noexcept;
    // Owner side, with the audio side stopped: every queued header comes
    // back with its done bit set, the one being filled with what it holds.
    void ReturnAll() noexcept;
    bool HasQueued() const noexcept;
    // Owner side. Once Detach returns, Write touches no header and no buffer
    // until Attach, however late the audio side calls it: a stream whose stop
    // has not gone through yet delivers nowhere.
    void Detach() noexcept;
    void Attach() noexcept;

    // Audio side.
    void Write(const std::int16_t* samples, std::size_t count) noexcept;
    // Audio side: samples lost before they reached the filler; counted with
    // those it drops itself, so that the next buffer's position shows the gap.
    void Lost(std::size_t count) noexcept { dropped_.fetch_add(count, std::memory_order_relaxed); }

    // Any side: samples that can be written now without dropping any.
    std::size_t Capacity() const noexcept { return pendingSamples_.load(std::memory_order_acquire); }
    // Any side: counters for diagnostics and tests.
    std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    static void Complete(WAVEHDR* header, std::size_t samples) noexcept;
    void WriteAttached(const std::int16_t* samples, std::size_t count) noexcept;

    SpscRing<WAVEHDR*> queue_;
    // Audio side only (and the owner in ReturnAll, while the audio side is stopped).
    WAVEHDR* current_ = nullptr;
    std::size_t position_ = 0;   // samples already in current_
    std::size_t length_ = 0;     // samples current_ holds when full
    std::uint64_t written_ = 0;  // samples put into buffers, ever
    std::atomic<std::size_t> pendingSamples_{0};
    std::atomic<std::size_t> queuedHeaders_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> attached_{true};
    InFlightGate writes_;
};

// Calls the owner's buffer-done hook, if one is set (wavein.cpp).
void NotifyBufferDone() noexcept;

}  // namespace wavein
