#include "capture/block_filler.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wavein {

static_assert(std::endian::native == std::endian::little,
              "buffers hold little-endian samples; a big-endian host would need a swap here");

namespace {
// Far more than the two buffers the tuner uses; a full queue is a caller bug.
constexpr std::size_t MaxQueued = 64;
}  // namespace

BlockFiller::BlockFiller() : queue_(MaxQueued) {}

MMRESULT BlockFiller::Queue(WAVEHDR* header) noexcept {
    const std::size_t samples = header->dwBufferLength / 2;
    header->dwBytesRecorded = 0;
    const DWORD flags = header->dwFlags.load(std::memory_order_relaxed);
    header->dwFlags.store((flags & ~WHDR_DONE) | WHDR_INQUEUE, std::memory_order_relaxed);
    // Counted before the push so that the audio side never sees a header it
    // has not been given the room for.
    pendingSamples_.fetch_add(samples, std::memory_order_release);
    queuedHeaders_.fetch_add(1, std::memory_order_relaxed);
    if (!queue_.Push(header)) {
        pendingSamples_.fetch_sub(samples, std::memory_order_relaxed);
        queuedHeaders_.fetch_sub(1, std::memory_order_relaxed);
        header->dwFlags.store(flags, std::memory_order_relaxed);
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

bool BlockFiller::HasQueued() const noexcept { return queuedHeaders_.load(std::memory_order_acquire) != 0; }

void BlockFiller::Complete(WAVEHDR* header, std::size_t samples) noexcept {
    header->dwBytesRecorded = static_cast<DWORD>(samples * 2);
    const DWORD flags = header->dwFlags.load(std::memory_order_relaxed);
    header->dwFlags.store((flags & ~WHDR_INQUEUE) | WHDR_DONE, std::memory_order_release);
}

void BlockFiller::Detach() noexcept {
    attached_.store(false, std::memory_order_seq_cst);
    // A Write that saw the filler attached finishes first; it never blocks.
    writes_.WaitOut();
}

void BlockFiller::Attach() noexcept { attached_.store(true, std::memory_order_seq_cst); }

void BlockFiller::Write(const std::int16_t* samples, std::size_t count) noexcept {
    const InFlightGate::Pass pass(writes_);
    if (attached_.load(std::memory_order_seq_cst)) WriteAttached(samples, count);
}

void BlockFiller::WriteAttached(const std::int16_t* samples, std::size_t count) noexcept {
    while (count > 0) {
        if (current_ == nullptr) {
            if (!queue_.Pop(current_)) {
                current_ = nullptr;
                dropped_.fetch_add(count, std::memory_order_relaxed);
                return;
            }
            position_ = 0;
            length_ = current_->dwBufferLength / 2;
            current_->reserved = static_cast<DWORD_PTR>(written_ + dropped_.load(std::memory_order_relaxed));
        }
        const std::size_t n = std::min(count, length_ - position_);
        std::memcpy(current_->lpData + position_ * 2, samples, n * 2);
        position_ += n;
        written_ += n;
        samples += n;
        count -= n;
        pendingSamples_.fetch_sub(n, std::memory_order_relaxed);
        if (position_ == length_) {
            WAVEHDR* const full = current_;
            current_ = nullptr;
            queuedHeaders_.fetch_sub(1, std::memory_order_relaxed);
            Complete(full, length_);
            NotifyBufferDone();
        }
    }
}

void BlockFiller::ReturnAll() noexcept {
    if (current_ != nullptr) {
        Complete(current_, position_);
        current_ = nullptr;
    }
    WAVEHDR* header = nullptr;
    while (queue_.Pop(header)) Complete(header, 0);
    pendingSamples_.store(0, std::memory_order_release);
    queuedHeaders_.store(0, std::memory_order_release);
}

}  // namespace wavein
