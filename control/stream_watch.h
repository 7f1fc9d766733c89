// When a device that is recording counts as gone: its stream reports that it
// has failed, or no buffer has come for far longer than one block (92.9 ms)
// takes, or a stream just started has brought none at all. A quiet device is
// not gone: it still fills buffers, with silence.
#pragma once

#include <chrono>

#include "capture/service_bounds.h"
#include "capture/wavein.h"

namespace control {

// No buffer for this long ends measurement (Bounds::stall).
inline std::chrono::milliseconds StallTimeout() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::stall);
}
// None at all for this long after a start ends it too (Bounds::firstBuffer).
inline std::chrono::milliseconds FirstBufferTimeout() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::firstBuffer);
}

class StreamWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Recording (re)started on a freshly opened device.
    void Started(Clock::time_point now = Clock::now()) noexcept { deadline_ = now + FirstBufferTimeout(); }
    // A buffer was taken.
    void BufferSeen(Clock::time_point now = Clock::now()) noexcept { deadline_ = now + StallTimeout(); }

    // Until when a wait for the next buffer may sleep before it looks again.
    Clock::time_point Deadline() const noexcept { return deadline_; }

    bool Stalled(Clock::time_point now = Clock::now()) const noexcept { return now >= deadline_; }

    // Whether the open device behind `handle` has stopped delivering for good.
    bool Lost(wavein::HWAVEIN handle, Clock::time_point now = Clock::now()) const {
        return Stalled(now) || wavein::waveInFailed(handle);
    }

private:
    Clock::time_point deadline_ = Clock::now() + FirstBufferTimeout();
};

}  // namespace control
