// When a device that is recording counts as gone: its stream reports that it
// has failed, or no buffer has come for far longer than one block (92.9 ms)
// takes, or a stream just started has brought none at all. A quiet device is
// not gone: it still fills buffers, with silence.
#pragma once

#include <chrono>

#include "capture/wavein.h"

namespace control {

// No buffer for this long ends measurement.
inline constexpr std::chrono::milliseconds StallTimeout{2000};
// A stream just started may take far longer for its first buffer: PortAudio
// on PulseAudio was seen to take 1.5 to 2 s for the first open of a run.
inline constexpr std::chrono::milliseconds FirstBufferTimeout{6000};

class StreamWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Recording (re)started on a freshly opened device.
    void Started(Clock::time_point now = Clock::now()) noexcept { deadline_ = now + FirstBufferTimeout; }
    // A buffer was taken.
    void BufferSeen(Clock::time_point now = Clock::now()) noexcept { deadline_ = now + StallTimeout; }

    // Until when a wait for the next buffer may sleep before it looks again.
    Clock::time_point Deadline() const noexcept { return deadline_; }

    bool Stalled(Clock::time_point now = Clock::now()) const noexcept { return now >= deadline_; }

    // Whether the open device behind `handle` has stopped delivering for good.
    bool Lost(wavein::HWAVEIN handle, Clock::time_point now = Clock::now()) const {
        return Stalled(now) || wavein::waveInFailed(handle);
    }

private:
    Clock::time_point deadline_ = Clock::now() + FirstBufferTimeout;
};

}  // namespace control
