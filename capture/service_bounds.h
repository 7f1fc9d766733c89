// How long the tuner's side waits for the sound system before it goes on
// without it. Each is what a user would otherwise sit through with a sound
// server that has stopped answering; with one that answers, every call is
// over long before its bound. The bounds on a stream that stops delivering
// (capture/stream_watch.h) are kept in the same set.
//
// The program only ever uses the defaults. They can be set at run time so
// that a test which has to see a bound pass need not sit through the real
// one; set them before any wait starts, not while one runs.
#pragma once

#include <atomic>
#include <chrono>

namespace capture {

struct Bounds {
    // No buffer for this long ends measurement.
    std::chrono::milliseconds stall{2000};
    // A stream just started may take far longer for its first buffer:
    // PortAudio on PulseAudio was seen to take 1.5 to 2 s for the first open
    // of a run.
    std::chrono::milliseconds firstBuffer{6000};
    // The first device list, at start: after this the window comes up as
    // with no device, and shows the devices when the list arrives.
    std::chrono::milliseconds deviceListWait{1000};
    // An open ("On", a re-read of the devices before it included): after this
    // it counts as failed; should it succeed later, the device is closed
    // again at once.
    std::chrono::milliseconds openTimeout{4000};
    // A start, reset or close waits this long for the stream, so that with a
    // server that answers the stream has started, stopped or been released
    // when the call returns; after it the call goes on in the background.
    std::chrono::milliseconds streamGrace{250};
    // At exit: what is still open is closed and the sound system shut down;
    // after this the program exits without waiting any longer.
    std::chrono::milliseconds exitGrace{2000};
    // A stream's start, stop or close that has not returned after this is
    // given up: the stream is never touched again, and the sound system's
    // other calls go on without it. Longer than the exit's grace, so that a
    // server stopped at exit is simply left behind.
    std::chrono::milliseconds lostCall{3000};
};

inline constexpr Bounds DefaultBounds{};

namespace bounds_detail {
using Slot = std::atomic<std::chrono::milliseconds>;
inline Slot stall{DefaultBounds.stall};
inline Slot firstBuffer{DefaultBounds.firstBuffer};
inline Slot deviceListWait{DefaultBounds.deviceListWait};
inline Slot openTimeout{DefaultBounds.openTimeout};
inline Slot streamGrace{DefaultBounds.streamGrace};
inline Slot exitGrace{DefaultBounds.exitGrace};
inline Slot lostCall{DefaultBounds.lostCall};
inline std::chrono::milliseconds Get(const Slot& slot) noexcept { return slot.load(std::memory_order_relaxed); }
}  // namespace bounds_detail

inline void SetBounds(const Bounds& b) noexcept {
    using namespace bounds_detail;
    stall.store(b.stall, std::memory_order_relaxed);
    firstBuffer.store(b.firstBuffer, std::memory_order_relaxed);
    deviceListWait.store(b.deviceListWait, std::memory_order_relaxed);
    openTimeout.store(b.openTimeout, std::memory_order_relaxed);
    streamGrace.store(b.streamGrace, std::memory_order_relaxed);
    exitGrace.store(b.exitGrace, std::memory_order_relaxed);
    lostCall.store(b.lostCall, std::memory_order_relaxed);
}

inline Bounds CurrentBounds() noexcept {
    using namespace bounds_detail;
    return {Get(stall),       Get(firstBuffer), Get(deviceListWait), Get(openTimeout),
            Get(streamGrace), Get(exitGrace),   Get(lostCall)};
}

}  // namespace capture

namespace wavein {

inline std::chrono::milliseconds DeviceListWait() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::deviceListWait);
}
inline std::chrono::milliseconds OpenTimeout() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::openTimeout);
}
inline std::chrono::milliseconds StreamGrace() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::streamGrace);
}
inline std::chrono::milliseconds LostCall() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::lostCall);
}
inline std::chrono::milliseconds ExitGrace() noexcept {
    return capture::bounds_detail::Get(capture::bounds_detail::exitGrace);
}

}  // namespace wavein
