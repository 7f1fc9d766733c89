// When a device that is recording counts as gone: its stream reports that it
// has failed, or no buffer has come for far longer than one block (92.9 ms)
// takes. A quiet device is not gone: it still fills buffers, with silence.
#pragma once

#include <chrono>

#include "capture/wavein.h"

namespace capture {

// The one setting: no buffer for this long ends measurement.
inline constexpr std::chrono::milliseconds StallTimeout{2000};

class StreamWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Recording (re)started, or a buffer was taken: the bound runs afresh.
    void BufferSeen(Clock::time_point now = Clock::now()) noexcept { last_ = now; }

    // Until when a wait for the next buffer may sleep before it looks again.
    Clock::time_point Deadline() const noexcept { return last_ + StallTimeout; }

    bool Stalled(Clock::time_point now = Clock::now()) const noexcept { return now >= Deadline(); }

    // Whether the open device behind `handle` has stopped delivering for good.
    bool Lost(wavein::HWAVEIN handle, Clock::time_point now = Clock::now()) const {
        return Stalled(now) || wavein::waveInFailed(handle);
    }

private:
    Clock::time_point last_ = Clock::now();
};

}  // namespace capture
