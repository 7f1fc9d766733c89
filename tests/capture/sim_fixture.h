// A capture state on a simulated backend, as the tuner's window would hold it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "capture/sim_backend.h"
#include "capture/wavein.h"
#include "control/capture_state.h"

namespace capture_test {

using namespace std::chrono_literals;

// Generous: only a broken layer should ever get near it.
inline constexpr auto Patience = 20s;

// Acquire order keeps the caller's later reads of the buffer from moving ahead of this flag load.
inline bool IsDone(const wavein::WAVEHDR& h) {
    return (h.dwFlags.load(std::memory_order_acquire) & wavein::WHDR_DONE) != 0;
}

// Polls every 200 microseconds or so. The flag is tested before the clock, so a header that is
// already done gives true even with zero patience.
inline bool WaitDone(const wavein::WAVEHDR& h, std::chrono::milliseconds patience = Patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!IsDone(h)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// A source whose samples tell where they came from: frame n holds n (mod 2^16).
inline wavein::SampleSource Ramp() {
    // The channel is ignored, so all channels carry the same value. Frame 40000 is stored as
    // -25536, and frame 65536 starts again at 0.
    return [](std::uint64_t frame, int) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(frame)); };
}

// Reads the sample back unsigned, so a stored -25536 compares as ramp value 40000. The caller
// keeps i within the buffer.
inline std::uint16_t SampleAt(const wavein::WAVEHDR& h, std::size_t i) {
    std::uint16_t s;
    std::memcpy(&s, h.lpData + 2 * i, 2);
    return s;
}

// True when the header's samples are frames first, first+1, ... of the ramp.
inline ::testing::AssertionResult HoldsRampFrom(const wavein::WAVEHDR& h, std::uint16_t first) {
    // Runs over the buffer's full length, not dwBytesRecorded, so a part-filled buffer is compared
    // past its recorded end too.
    for (std::size_t i = 0; i < h.dwBufferLength / 2; ++i) {
        // The cast wraps the sum as the ramp does: with first at 65535, sample 1 is expected to be
        // 0.
        const auto expected = static_cast<std::uint16_t>(first + i);
        if (SampleAt(h, i) != expected)
            return ::testing::AssertionFailure()
                   << "sample " << i << " is " << SampleAt(h, i) << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

// Install comes before Open, which uses the handle and format it sets up in state.
class SimCapture : public ::testing::Test {
protected:
    void Install(std::vector<wavein::SimDevice> devices, wavein::SimPace pace = wavein::SimPace::AsFastAsQueued,
                 int mapper = 0) {
        sim = std::make_shared<wavein::SimBackend>(std::move(devices), pace, mapper);
        wavein::UseBackend(sim);
        control::FillHeaders(state);
        control::FillFormat(state);
        control::AllocateHandle(state);
    }

    wavein::MMRESULT Open(wavein::UINT device) {
        const wavein::MMRESULT r =
            wavein::waveInOpen(state.CaptureHandle.get(), device, &state.CaptureFormat, 0, 0, wavein::CALLBACK_NULL);
        // After a failed open no header is prepared and the flag stays as it was. Success queues
        // nothing: a test does that through Add.
        if (r == wavein::MMSYSERR_NOERROR) {
            state.DeviceIsOpen = true;
            wavein::waveInPrepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize);
            wavein::waveInPrepareHeader(Handle(), &state.CaptureHeader2, control::HeaderSize);
        }
        return r;
    }

    wavein::HWAVEIN Handle() { return *state.CaptureHandle; }
    wavein::MMRESULT Add(wavein::WAVEHDR& h) { return wavein::waveInAddBuffer(Handle(), &h, control::HeaderSize); }

    void Close() {
        // Lets a test close the device itself, with TearDown's second call doing nothing.
        if (!state.DeviceIsOpen) return;
        // The reset comes first because a header still queued can't be unprepared, nor its device
        // closed.
        wavein::waveInReset(Handle());
        wavein::waveInUnprepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize);
        wavein::waveInUnprepareHeader(Handle(), &state.CaptureHeader2, control::HeaderSize);
        EXPECT_EQ(wavein::waveInClose(Handle()), wavein::MMSYSERR_NOERROR);
        state.DeviceIsOpen = false;
    }

    // Runs after a failed ASSERT in the test body as well, so an open device is still closed.
    void TearDown() override { Close(); }

    std::shared_ptr<wavein::SimBackend> sim;
    control::CaptureState state;
};

}  // namespace capture_test
