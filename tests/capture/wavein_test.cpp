// The wave-in calls as the tuner uses them, on a simulated device whose
// samples say which frame they are (see Ramp).
#include "capture/wavein.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cstring>
#include <vector>

#include "control/device_choice.h"
#include "sim_fixture.h"

namespace capture_test {
namespace {

using namespace wavein;

// Samples count up by one from frame to frame, so the first sample of a buffer tells where in the
// stream that buffer starts. The values are 16 bits wide and wrap after 65535.
SimDevice RampDevice(const char* name = "Ramp") {
    SimDevice d;
    d.name = name;
    d.mid = 1;
    d.pid = 2;
    d.source = Ramp();
    return d;
}

// ---- device information -------------------------------------------------

class Caps : public SimCapture {};

// The mapper stands for the device at index 1 here, and the two devices differ in name and both
// ids, so an answer taken from device 0 would fail each comparison.
TEST_F(Caps, MapperReportsItsDevice) {
    SimDevice other = RampDevice("Other");
    other.mid = 7;
    other.pid = 8;
    Install({RampDevice("First"), other}, SimPace::AsFastAsQueued, 1);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wMid, 7);
    EXPECT_EQ(caps.wPid, 8);
    EXPECT_STREQ(caps.szPname, "Other");
    // The window passes DeviceId -1 widened to the pointer-sized id.
    WAVEINCAPSA widened{};
    // In the Windows headers WAVE_MAPPER is an unsigned int -1. Where a pointer is wider than
    // that, an all-ones UINT_PTR is a different number, so both forms have to lead to the mapper.
    ASSERT_EQ(waveInGetDevCapsA(static_cast<UINT_PTR>(-1), &widened, sizeof widened), MMSYSERR_NOERROR);
    EXPECT_STREQ(widened.szPname, "Other");
}

// SimCapture already serves as the gtest fixture, so only WithParamInterface is added to make it
// usable with TEST_P.
class CapsFailure : public SimCapture, public ::testing::WithParamInterface<UINT_PTR> {};

TEST_P(CapsFailure, ReturnsAnErrorAndLeavesTheRecordAlone) {
    SimDevice failing = RampDevice("Failing");
    failing.capsFail = true;
    Install({RampDevice(), failing});  // device 1 cannot describe itself; 2 and up do not exist
    WAVEINCAPSA caps;
    // A pattern other than zero shows up a call that clears the record before it fails. The copy
    // and the comparison go byte by byte, so padding counts too.
    std::memset(&caps, 0xA5, sizeof caps);
    WAVEINCAPSA before;
    std::memcpy(&before, &caps, sizeof caps);
    EXPECT_NE(waveInGetDevCapsA(GetParam(), &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::memcmp(&caps, &before, sizeof caps), 0);
}

INSTANTIATE_TEST_SUITE_P(Ids, CapsFailure, ::testing::Values(UINT_PTR{1}, UINT_PTR{2}, UINT_PTR{3}, UINT_PTR{1000}));

// ---- opening ------------------------------------------------------------

class Opening : public SimCapture {};

// With two devices installed the valid ids are 0 and 1, so 2 is the first one past the end.
TEST_F(Opening, OutOfRangeIdIsABadDeviceId) {
    Install({RampDevice(), RampDevice()});
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 2, &state.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveInOpen(&h, 77, &state.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Opening, NoDevicesMeansTheMapperCannotOpen) {
    Install({});
    EXPECT_NE(Open(WAVE_MAPPER), MMSYSERR_NOERROR);
}

TEST_F(Opening, DeviceThatFailsItsOpenLeavesTheHandleAndOpensNothing) {
    SimDevice busy = RampDevice("Busy");
    busy.openFails = true;
    Install({RampDevice(), busy});
    // A made-up value rather than nullptr: a failed open that wrote null to the handle would
    // otherwise go unnoticed. It is only compared, not passed to a call as a handle.
    HWAVEIN h = reinterpret_cast<HWAVEIN>(0x1234);
    EXPECT_EQ(waveInOpen(&h, 1, &state.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, reinterpret_cast<HWAVEIN>(0x1234));
    EXPECT_EQ(sim->OpenStreams(1), 0);
    // The other device still opens.
    EXPECT_EQ(Open(0), MMSYSERR_NOERROR);
}

// The device exists and the format is the capture format, which leaves the flag as the reason for
// the refusal.
TEST_F(Opening, OnlyPollingIsOffered) {
    Install({RampDevice()});
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, &state.CaptureFormat, 0, 0, 0x00030000 /* a callback function */), MMSYSERR_INVALFLAG);
}

struct FormatCase {
    const char* label;
    // A plain function pointer is enough because the lambdas in the list below capture nothing.
    void (*change)(WAVEFORMATEX&);
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, it would
// dump the bytes of the struct, pointers included, which can differ from run to run.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class Formats : public SimCapture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, AnythingButTheCaptureFormatIsRefused) {
    Install({RampDevice()});
    // Each case changes its own copy, so the fixture's format stays as it was and one field group
    // at a time departs from it.
    WAVEFORMATEX format = state.CaptureFormat;
    GetParam().change(format);
    HWAVEIN h = nullptr;
    EXPECT_EQ(waveInOpen(&h, 0, &format, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(sim->OpenStreams(0), 0);
}

// The first three cases keep the derived fields in step, so they are refused for the format itself
// and not for bad arithmetic: 44100 frames of 2 bytes make 88200 bytes a second, as do 22050
// stereo frames of 4 bytes. The last case does the opposite: it leaves 16-bit mono but claims 4
// bytes a frame instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Changed, Formats,
    ::testing::Values(
        FormatCase{"rate44100", [](WAVEFORMATEX& f) { f.nSamplesPerSec = 44100, f.nAvgBytesPerSec = 88200; }},
        FormatCase{"stereo", [](WAVEFORMATEX& f) { f.nChannels = 2, f.nBlockAlign = 4, f.nAvgBytesPerSec = 88200; }},
        FormatCase{"eightBit",
                   [](WAVEFORMATEX& f) { f.wBitsPerSample = 8, f.nBlockAlign = 1, f.nAvgBytesPerSec = 22050; }},
        FormatCase{"float", [](WAVEFORMATEX& f) { f.wFormatTag = 3; }},
        FormatCase{"blockAlign", [](WAVEFORMATEX& f) { f.nBlockAlign = 4; }}),
    [](const ::testing::TestParamInfo<FormatCase>& paramInfo) { return std::string(paramInfo.param.label); });

// ---- headers and buffers --------------------------------------------------

class Buffers : public SimCapture {};

// A buffer of 4096 bytes holds 2048 samples, so the expected starts are 0, 2048 and 4096. The
// third start also relies on the simulated device not running on while the queue is empty, unlike
// at SimPace::RealTime.
TEST_F(Buffers, FilledInQueueOrderWithNothingLost) {
    Install({RampDevice()});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    // Queued the other way round: buffer 2 is first in line.
    ASSERT_EQ(Add(state.CaptureHeader2), MMSYSERR_NOERROR);
    ASSERT_EQ(Add(state.CaptureHeader1), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(state.CaptureHeader2));
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader2, 0));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader1, 2048));
    // This field counts bytes, 2048 samples of 2 bytes, while reserved below counts frames.
    EXPECT_EQ(state.CaptureHeader1.dwBytesRecorded, 4096u);

    // Handed back, a buffer goes behind the ones queued and carries on.
    ASSERT_EQ(Add(state.CaptureHeader2), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(state.CaptureHeader2));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader2, 4096));
    // Each buffer names where in the stream it starts: nothing lost, each
    // where the one before it ended.
    EXPECT_EQ(state.CaptureHeader1.reserved, 2048u);
    EXPECT_EQ(state.CaptureHeader2.reserved, 4096u);
}

TEST_F(Buffers, QueueingClearsTheDoneBitAndRecordingWaitsForStart) {
    Install({RampDevice()});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    // The flags are atomic because the device side sets the done bit while the owner polls it. If
    // queueing left an old bit standing, the owner would take the buffer before any new audio was
    // in it.
    state.CaptureHeader1.dwFlags.fetch_or(WHDR_DONE);  // as left by an earlier reset
    ASSERT_EQ(Add(state.CaptureHeader1), MMSYSERR_NOERROR);
    EXPECT_FALSE(IsDone(state.CaptureHeader1));
    // Before waveInStart the device delivers nothing at all.
    std::this_thread::sleep_for(20ms);
    // Checking the device's own count rules out audio that was delivered and then dropped for want
    // of a started stream; the ramp starting at 0 further down confirms it.
    EXPECT_EQ(sim->FramesDelivered(0), 0u);
    EXPECT_FALSE(IsDone(state.CaptureHeader1));
    ASSERT_EQ(waveInStart(Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader1, 0));
}

// Real-time pace is needed here, since the device must go on delivering while the queue is empty.
// The two buffers take frames 0 to 4095, and 3000 more pass before buffer 1 is queued again, so
// its first sample must be 7096 or later.
TEST_F(Buffers, AudioWithNoBufferQueuedIsDropped) {
    Install({RampDevice()}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    Add(state.CaptureHeader2);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    ASSERT_TRUE(WaitDone(state.CaptureHeader2));
    // Let the device run on with nothing queued for more than a buffer.
    ASSERT_TRUE(sim->WaitForFrames(0, 4096 + 3000, Patience));
    Add(state.CaptureHeader1);
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    const std::uint16_t first = SampleAt(state.CaptureHeader1, 0);
    EXPECT_GE(first, 4096 + 3000) << "the buffer got audio from while nothing was queued";
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader1, first)) << "a buffer holds one unbroken stretch";
    // The buffer after the gap starts where the ramp says, past the samples
    // lost: not where the one before it ended.
    EXPECT_EQ(state.CaptureHeader2.reserved, 2048u);
    EXPECT_EQ(state.CaptureHeader1.reserved, first);
}

// The 1000 frames that arrive are 2000 bytes in the first buffer and none in the second. A
// part-filled buffer is not done until the reset hands it back, and dwBytesRecorded is then what
// tells how much of it is audio.
TEST_F(Buffers, ResetHandsBackEveryQueuedBufferWithItsDoneBit) {
    SimDevice d = RampDevice();
    d.stopAfterFrames = 1000;  // the first buffer is part-filled, then nothing
    Install({d});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    Add(state.CaptureHeader2);
    waveInStart(Handle());
    ASSERT_TRUE(sim->WaitForFrames(0, 1000, Patience));
    EXPECT_FALSE(IsDone(state.CaptureHeader1));
    EXPECT_FALSE(IsDone(state.CaptureHeader2));

    ASSERT_EQ(waveInReset(Handle()), MMSYSERR_NOERROR);
    for (const WAVEHDR* h : {&state.CaptureHeader1, &state.CaptureHeader2}) {
        EXPECT_TRUE(IsDone(*h));
        // The queue bit has to go as well, because a header still marked as queued cannot be
        // unprepared or queued again, and the device would refuse to close.
        EXPECT_EQ(h->dwFlags.load() & WHDR_INQUEUE, 0u);
    }
    EXPECT_EQ(state.CaptureHeader1.dwBytesRecorded, 2000u);
    EXPECT_EQ(state.CaptureHeader2.dwBytesRecorded, 0u);
    // Nothing is queued now, so the device closes.
    wavein::waveInUnprepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize);
    wavein::waveInUnprepareHeader(Handle(), &state.CaptureHeader2, control::HeaderSize);
    EXPECT_EQ(waveInClose(Handle()), MMSYSERR_NOERROR);
    // The device was closed by a direct call, not through the fixture's Close(), so the state is
    // brought in line by hand.
    state.DeviceIsOpen = false;
    EXPECT_EQ(sim->OpenStreams(0), 0);
}

// A reset does not rewind the stream: the first run takes frames 0 to 2047 and the second goes on
// at 2048. Only closing and opening again brings the count back to 0. The header stays prepared
// through the reset, so it can be queued again at once.
TEST_F(Buffers, RecordingResumesAfterAResetAndAReopen) {
    Install({RampDevice()});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    waveInReset(Handle());

    // The measurement loop's next run on the same open device.
    Add(state.CaptureHeader1);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader1, 2048));

    // A new open starts the device afresh.
    Close();
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader2);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader2));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader2, 0));
}

TEST_F(Buffers, VanishedDeviceSetsNoMoreDoneBits) {
    SimDevice d = RampDevice();
    // One buffer's worth, 2048 frames at this rate, so the second buffer stays queued without
    // receiving a single sample.
    d.stopAfterFrames = FramesForBuffers(1, 22050);
    Install({d}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    Add(state.CaptureHeader2);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    EXPECT_TRUE(HoldsRampFrom(state.CaptureHeader1, 0));
    // The device's clock runs on for two more buffers' time, with no audio.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sim->FramesDelivered(0), 2048u);
    EXPECT_FALSE(IsDone(state.CaptureHeader2));
    // Only the reset brings it back.
    waveInReset(Handle());
    EXPECT_TRUE(IsDone(state.CaptureHeader2));
    EXPECT_EQ(state.CaptureHeader2.dwBytesRecorded, 0u);
}

// The device is not started, so a queued buffer stays queued and the refusals do not depend on
// timing. The order matters: the reset takes the buffer out of the queue, which allows the
// unprepare, after which the same header is refused as unprepared.
TEST_F(Buffers, HeaderRulesAreEnforced) {
    Install({RampDevice()});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    WAVEHDR loose{};
    char bytes[4096];
    loose.lpData = bytes;
    loose.dwBufferLength = sizeof bytes;
    EXPECT_EQ(waveInAddBuffer(Handle(), &loose, control::HeaderSize), WAVERR_UNPREPARED);

    ASSERT_EQ(Add(state.CaptureHeader1), MMSYSERR_NOERROR);
    EXPECT_EQ(Add(state.CaptureHeader1), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInUnprepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveInClose(Handle()), WAVERR_STILLPLAYING);
    // A refused close must leave the stream open, so that the owner can still reset and try again.
    EXPECT_EQ(sim->OpenStreams(0), 1);

    EXPECT_EQ(waveInReset(Handle()), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInUnprepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize), MMSYSERR_NOERROR);
    EXPECT_EQ(Add(state.CaptureHeader1), WAVERR_UNPREPARED);
}

TEST_F(Buffers, ClosedHandleIsRefused) {
    Install({RampDevice()});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    // Copied before closing, so the calls below use the old value whatever the state holds
    // afterwards.
    const HWAVEIN old = Handle();
    Close();
    EXPECT_EQ(waveInStart(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInReset(old), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveInClose(old), MMSYSERR_INVALHANDLE);
}

// ---- the buffer-done hook --------------------------------------------------

struct HookLog {
    control::CaptureState* state = nullptr;
    // Atomic, because the hook may run on a delivering thread while the test reads the counts.
    std::atomic<int> calls{0};
    std::atomic<int> callsWithoutANewDoneBit{0};
};

void RecordHook(void* context) {
    auto* log = static_cast<HookLog*>(context);
    // The first call needs at least one done bit and the second needs both; a call made before its
    // bit was set finds one too few. This works only while no buffer is queued again, since that
    // clears a bit, so the test turns the hook off before it requeues.
    const int call = log->calls.fetch_add(1) + 1;
    const int done = (IsDone(log->state->CaptureHeader1) ? 1 : 0) + (IsDone(log->state->CaptureHeader2) ? 1 : 0);
    // Up to two calls, one per buffer; each must see its own buffer done.
    if (done < call) log->callsWithoutANewDoneBit.fetch_add(1);
}

class Hook : public SimCapture {
protected:
    // A failed ASSERT leaves the test body before it turns the hook off. Clearing it here keeps
    // later deliveries from calling it with a pointer to a log that no longer exists.
    void TearDown() override {
        SetBufferDoneHook(nullptr, nullptr);
        SimCapture::TearDown();
    }
};

TEST_F(Hook, CalledOncePerFilledBufferAfterItsDoneBit) {
    Install({RampDevice()});
    HookLog log;
    // The log must point at the state before the hook is set, because the hook reads the headers
    // through it.
    log.state = &state;
    SetBufferDoneHook(&RecordHook, &log);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    Add(state.CaptureHeader1);
    Add(state.CaptureHeader2);
    waveInStart(Handle());
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    ASSERT_TRUE(WaitDone(state.CaptureHeader2));
    EXPECT_EQ(log.calls.load(), 2);
    EXPECT_EQ(log.callsWithoutANewDoneBit.load(), 0);

    // Off: later buffers complete without a call, and a reset calls nothing.
    SetBufferDoneHook(nullptr, nullptr);
    Add(state.CaptureHeader1);
    // Waiting makes sure a buffer really completed with the hook off. The second buffer may fill
    // or be handed back by the reset; the count must stay at 2 either way.
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    Add(state.CaptureHeader2);
    waveInReset(Handle());
    EXPECT_EQ(log.calls.load(), 2);
}

}  // namespace
}  // namespace capture_test
