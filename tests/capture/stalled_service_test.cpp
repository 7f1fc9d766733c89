// The wave-in layer while the sound system does not answer: a backend whose
// calls are held stands for a server stopped with SIGSTOP. Every call returns
// within its bound, nothing held late touches the owner's buffers, and once
// the calls are let go nothing is left open.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "capture/audio_service.h"
#include "capture/service_bounds.h"
#include "control/device_choice.h"
#include "control/device_reread.h"
#include "control/switch.h"
#include "held_backend.h"
#include "sim_fixture.h"
#include "tests/support/test_bounds.h"

extern char** environ;

namespace capture_test {
namespace {

using namespace wavein;
using Clock = std::chrono::steady_clock;

// What a user would not notice on top of a bound, on a busy machine.
constexpr auto Margin = std::chrono::milliseconds(1500);
// These cases run with the program's own bounds, never short ones: they are
// where the waits a user sits through with a stopped server are checked.
constexpr capture::Bounds Real = capture::DefaultBounds;

SimDevice Device(const char* name, WORD pid, bool ramp = true) {
    SimDevice d;
    d.name = name;
    d.mid = 1;
    d.pid = pid;
    if (ramp) d.source = Ramp();
    return d;
}

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

template <typename Predicate>
bool Eventually(Predicate holds, std::chrono::milliseconds patience = Patience) {
    const auto until = Clock::now() + patience;
    while (!holds()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Stalled : public ::testing::Test {
protected:
    void Install(std::vector<SimDevice> devices, SimPace pace = SimPace::AsFastAsQueued, bool holdList = false) {
        backend = std::make_shared<HeldBackend>(std::move(devices), pace);
        if (holdList) backend->holds.list.Close();
        UseBackend(backend);
        control::FillHeaders(state);
        control::FillFormat(state);
        control::AllocateHandle(state);
    }
    MMRESULT Open(UINT id = 0) {
        const MMRESULT r = waveInOpen(state.CaptureHandle.get(), id, &state.CaptureFormat, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) {
            state.DeviceIsOpen = true;
            waveInPrepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize);
            waveInPrepareHeader(Handle(), &state.CaptureHeader2, control::HeaderSize);
        }
        return r;
    }
    HWAVEIN Handle() { return *state.CaptureHandle; }
    void QueueBothAndStart() {
        waveInAddBuffer(Handle(), &state.CaptureHeader1, control::HeaderSize);
        waveInAddBuffer(Handle(), &state.CaptureHeader2, control::HeaderSize);
        waveInStart(Handle());
    }
    void Close() {
        if (!state.DeviceIsOpen) return;
        waveInReset(Handle());
        waveInUnprepareHeader(Handle(), &state.CaptureHeader1, control::HeaderSize);
        waveInUnprepareHeader(Handle(), &state.CaptureHeader2, control::HeaderSize);
        EXPECT_EQ(waveInClose(Handle()), MMSYSERR_NOERROR);
        state.DeviceIsOpen = false;
    }
    void LetGo() {
        for (Hold* h : {&backend->holds.list, &backend->holds.open, &backend->holds.start, &backend->holds.stop})
            h->Open();
    }
    void TearDown() override {
        if (!backend) return;
        LetGo();
        Close();
        // Everything asked of the service has run before the next test.
        EXPECT_TRUE(AudioService::Get().Call([] {}, Patience));
        EXPECT_TRUE(Eventually([&] { return backend->Sim()->OpenStreams(0) == 0; }))
            << "a stream was left open once the sound system answered";
    }

    std::shared_ptr<HeldBackend> backend;
    control::CaptureState state;
};

// ---- each call comes back within its bound ---------------------------------

struct StallCase {
    const char* label;
    // The call gives the server at least `least` and returns within `bound`.
    std::chrono::milliseconds least;
    std::chrono::milliseconds bound;
    // Sets up, holds and makes the call the bound is for; the rest checks
    // what the caller is left with, and what happens once it is let go.
    std::function<void(Stalled&)> call;
    std::function<void(Stalled&)> after;
    std::function<void(Stalled&)> answered;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.label; }

class StalledCall : public Stalled, public ::testing::WithParamInterface<StallCase> {
public:
    using Stalled::backend;
    using Stalled::Handle;
    using Stalled::Install;
    using Stalled::Open;
    using Stalled::QueueBothAndStart;
    using Stalled::state;
};

TEST_P(StalledCall, ReturnsWithinItsBoundAndCatchesUpWhenLetGo) {
    const StallCase& c = GetParam();
    const auto start = Clock::now();
    c.call(*this);
    const auto took = Since(start);
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.bound + Margin);
    c.after(*this);
    LetGo();
    c.answered(*this);
}

// A device that delivers half a buffer and then nothing: no buffer completes
// on its own, so done bits can only come from a reset.
SimDevice HalfBufferDevice() {
    SimDevice d = Device("Half", 1);
    d.stopAfterFrames = 1000;
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StalledCall,
    ::testing::Values(StallCase{"firstDeviceList", Real.deviceListWait, Real.deviceListWait,
                                [](Stalled& fixture) {
                                    static_cast<StalledCall&>(fixture).Install({Device("Low", 1), Device("High", 2)},
                                                                               SimPace::AsFastAsQueued, true);
                                    EXPECT_EQ(waveInGetNumDevs(), 0u);
                                },
                                [](Stalled&) {
                                    EXPECT_EQ(waveInDeviceListNumber(), 0u);
                                    WAVEINCAPSA caps{};
                                    EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
                                },
                                [](Stalled&) {
                                    EXPECT_TRUE(Eventually([] { return waveInGetNumDevs() == 2u; }));
                                    WAVEINCAPSA caps{};
                                    ASSERT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
                                    EXPECT_STREQ(caps.szPname, "High");
                                }},
                      StallCase{
                          "open", Real.openTimeout, Real.openTimeout,
                          [](Stalled& fixture) {
                              auto& s = static_cast<StalledCall&>(fixture);
                              s.Install({Device("Low", 1)});
                              ASSERT_EQ(waveInGetNumDevs(), 1u);
                              s.backend->holds.open.Close();
                              EXPECT_NE(s.Open(0), MMSYSERR_NOERROR);
                          },
                          [](Stalled& fixture) { EXPECT_FALSE(static_cast<StalledCall&>(fixture).state.DeviceIsOpen); },
                          [](Stalled& fixture) {
                              auto& s = static_cast<StalledCall&>(fixture);
                              // The open went through late and was closed again; a new one records.
                              EXPECT_TRUE(AudioService::Get().Call([] {}, Patience));
                              EXPECT_EQ(s.backend->Sim()->OpenStreams(0), 0);
                              ASSERT_EQ(s.Open(0), MMSYSERR_NOERROR);
                              s.QueueBothAndStart();
                              EXPECT_TRUE(WaitDone(s.state.CaptureHeader1));
                              EXPECT_TRUE(HoldsRampFrom(s.state.CaptureHeader1, 0));
                          }},
                      StallCase{"start", Real.streamGrace, Real.streamGrace,
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    s.Install({Device("Low", 1)});
                                    ASSERT_EQ(s.Open(0), MMSYSERR_NOERROR);
                                    s.backend->holds.start.Close();
                                    s.QueueBothAndStart();
                                },
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    EXPECT_FALSE(IsDone(s.state.CaptureHeader1));
                                    EXPECT_FALSE(waveInFailed(s.Handle()));
                                },
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    EXPECT_TRUE(WaitDone(s.state.CaptureHeader1));
                                    EXPECT_TRUE(HoldsRampFrom(s.state.CaptureHeader1, 0));
                                }},
                      // The reset waits; the close behind it, with the server still held, does not.
                      StallCase{"resetAndClose", Real.streamGrace, 2 * Real.streamGrace,
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    s.Install({HalfBufferDevice()});
                                    ASSERT_EQ(s.Open(0), MMSYSERR_NOERROR);
                                    s.QueueBothAndStart();
                                    ASSERT_TRUE(s.backend->Sim()->WaitForFrames(0, 1000, Patience));
                                    s.backend->holds.stop.Close();
                                    ASSERT_EQ(waveInReset(s.Handle()), MMSYSERR_NOERROR);
                                    waveInUnprepareHeader(s.Handle(), &s.state.CaptureHeader1, control::HeaderSize);
                                    waveInUnprepareHeader(s.Handle(), &s.state.CaptureHeader2, control::HeaderSize);
                                    EXPECT_EQ(waveInClose(s.Handle()), MMSYSERR_NOERROR);
                                    s.state.DeviceIsOpen = false;
                                },
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    // Handed back at once, the part-filled one with what it holds.
                                    for (const WAVEHDR* h : {&s.state.CaptureHeader1, &s.state.CaptureHeader2}) {
                                        EXPECT_TRUE(IsDone(*h));
                                        EXPECT_EQ(h->dwFlags.load() & WHDR_INQUEUE, 0u);
                                    }
                                    EXPECT_EQ(s.state.CaptureHeader1.dwBytesRecorded, 2000u);
                                    // Closed for the caller; the stream waits for the server.
                                    EXPECT_EQ(waveInStart(s.Handle()), MMSYSERR_INVALHANDLE);
                                    EXPECT_EQ(s.backend->Sim()->OpenStreams(0), 1);
                                },
                                [](Stalled& fixture) {
                                    auto& s = static_cast<StalledCall&>(fixture);
                                    EXPECT_TRUE(Eventually([&] { return s.backend->Sim()->OpenStreams(0) == 0; }));
                                    // The device opens afresh.
                                    ASSERT_EQ(s.Open(0), MMSYSERR_NOERROR);
                                }}),
    [](const ::testing::TestParamInfo<StallCase>& paramInfo) { return std::string(paramInfo.param.label); });

// ---- a stream whose stop is held still delivers, into nothing --------------

TEST_F(Stalled, AudioAfterAResetReachesNoBuffer) {
    Install({Device("Live", 1)}, SimPace::RealTime);
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    QueueBothAndStart();
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    backend->holds.stop.Close();
    ASSERT_EQ(waveInReset(Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(IsDone(state.CaptureHeader2));

    // The owner's buffers are its own again: mark them and watch.
    std::memset(state.CaptureBuffer1, 0x5A, sizeof state.CaptureBuffer1);
    std::memset(state.CaptureBuffer2, 0x5A, sizeof state.CaptureBuffer2);
    const DWORD flags1 = state.CaptureHeader1.dwFlags.load();
    const DWORD flags2 = state.CaptureHeader2.dwFlags.load();
    const std::uint64_t before = backend->Sim()->FramesDelivered(0);
    // The device runs on: its stop has not gone through.
    ASSERT_TRUE(backend->Sim()->WaitForFrames(0, before + 3 * 2048, Patience));
    for (const char* buffer : {state.CaptureBuffer1, state.CaptureBuffer2})
        for (std::size_t i = 0; i < format::BlockBytes; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), 0x5A) << "byte " << i << " written after the reset";
    EXPECT_EQ(state.CaptureHeader1.dwFlags.load(), flags1);
    EXPECT_EQ(state.CaptureHeader2.dwFlags.load(), flags2);
}

// ---- a stream whose stop never returns is given up -------------------------

TEST_F(Stalled, AStopThatNeverReturnsIsGivenUpAndTheNextOpenMeasures) {
    // Not about the bound itself: short, and far above a stop that answers.
    const testsupport::BoundsForTest bounds({.lostCall = std::chrono::milliseconds(400)});
    Install({Device("Lost", 1), Device("Other", 2)});
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    QueueBothAndStart();
    ASSERT_TRUE(WaitDone(state.CaptureHeader1));
    const int givenUpBefore = AudioService::Get().AbandonedThreads();

    backend->holds.stop.Close();
    Close();
    ASSERT_TRUE(Eventually([&] { return AudioService::Get().AbandonedThreads() > givenUpBefore; }))
        << "the stop held the service for good";
    EXPECT_TRUE(waveInDevicesMayHaveChanged()) << "a lost stream puts the list in doubt";

    // The service goes on without the stuck call: the same device opens and
    // measures while that stop is still held.
    const auto start = Clock::now();
    ASSERT_EQ(Open(0), MMSYSERR_NOERROR);
    EXPECT_LT(Since(start), std::chrono::milliseconds(1000)) << "the open waited behind the stuck stop";
    waveInAddBuffer(Handle(), &state.CaptureHeader1, control::HeaderSize);
    ASSERT_EQ(waveInStart(Handle()), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitDone(state.CaptureHeader1)) << "the device did not measure";
    EXPECT_EQ(backend->holds.stop.Waiting(), 1);

    // When the stuck stop returns at last, its stream is never touched again:
    // not closed, not stopped a second time. The new one closes as usual.
    backend->holds.stop.Open();
    Close();
    ASSERT_TRUE(AudioService::Get().Call([] {}, Patience));
    EXPECT_EQ(backend->Sim()->OpenStreams(0), 1) << "the given-up stream was closed after all, or the new one not";
    backend.reset();  // its lost stream stays open by design
}

// ---- devices that appear later ---------------------------------------------

TEST_F(Stalled, DevicesThatAppearAreFoundByAReread) {
    Install({});
    EXPECT_EQ(waveInGetNumDevs(), 0u);
    const std::uint64_t first = waveInDeviceListNumber();
    EXPECT_GT(first, 0u);
    EXPECT_FALSE(waveInDevicesMayHaveChanged());
    EXPECT_NE(Open(WAVE_MAPPER), MMSYSERR_NOERROR);
    EXPECT_TRUE(waveInDevicesMayHaveChanged()) << "a failed open puts the list in doubt";

    backend->SetNextDevices({Device("Plugged", 7), Device("Second", 8)});
    EXPECT_EQ(waveInGetNumDevs(), 0u) << "the list changes only when it is read again";
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(Patience));
    EXPECT_GT(waveInDeviceListNumber(), first);
    EXPECT_FALSE(waveInDevicesMayHaveChanged());
    ASSERT_EQ(waveInGetNumDevs(), 2u);
    WAVEINCAPSA caps{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Plugged");
    ASSERT_EQ(Open(1), MMSYSERR_NOERROR);
    EXPECT_EQ(backend->Sim()->OpenStreams(1), 1);
}

TEST_F(Stalled, AnOpenAskedInTermsOfAnOlderListIsRefused) {
    Install({Device("Low", 1)});
    const std::uint64_t old = (waveInGetNumDevs(), waveInDeviceListNumber());
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(Patience));
    const OpenTicket ticket = waveInOpenBegin(0, &state.CaptureFormat, CALLBACK_NULL, old);
    ASSERT_TRUE(Eventually([&] { return waveInOpenAnswered(ticket); }));
    EXPECT_EQ(waveInOpenEnd(ticket, state.CaptureHandle.get()), MMSYSERR_BADDEVICEID);
}

// ---- a list that comes late is never left stale ----------------------------

// The switch's view of a window: what it shows of the open and the devices.
struct QuietHost final : control::SwitchHost {
    void ShowMeasuring(bool) override {}
    void SetStopRequest(bool) override {}
    void ProcessMessages() override {}
    bool MeterShown() override { return meter; }
    void SetMeterShown(bool shown) override { meter = shown; }
    void ShowOpenError() override { ++dialogs; }
    void ShowMeasuringHint() override {}
    void DrawIdleMeter() override {}
    void RunMeasurementLoop() override {}
    void SetDeviceCaption(const std::string& text) override { caption = text; }
    void Post(std::function<void()>) override {}
    bool meter = true;
    int dialogs = 0;
    std::string caption;
};

struct StaleCase {
    const char* label;
    // Puts the devices in doubt before the held read.
    std::function<void(control::CaptureState&)> doubt;
    // The click whose re-read is held past its bound.
    bool change;
};
void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }

class StaleList : public Stalled, public ::testing::WithParamInterface<StaleCase> {
public:
    using Stalled::backend;
    using Stalled::Close;
    using Stalled::Install;
    using Stalled::state;
};

TEST_P(StaleList, TheNextOnOpensOnceTheHeldReadIsLetGo) {
    // Not about the bound: a short one, well above a read that answers.
    const testsupport::BoundsForTest bounds(
        {.deviceListWait = std::chrono::milliseconds(200), .openTimeout = std::chrono::milliseconds(600)});
    SimDevice busy = Device("Busy", 4);
    busy.openFails = true;
    Install({Device("First", 1), Device("Second", 2), Device("Third", 3), busy});
    QuietHost host;
    control::SetUpDeviceChoice(state);
    host.SetDeviceCaption(control::CycleDevice(state));
    GetParam().doubt(state);
    ASSERT_TRUE(waveInDevicesMayHaveChanged());

    backend->holds.list.Close();
    if (GetParam().change) {
        control::SwitchState sw;
        control::ChangeDevice(state, sw, host);
    } else {
        control::OpenDevice(state, host);
        ASSERT_FALSE(host.meter) << "an open behind a held read fails";
        ASSERT_EQ(host.dialogs, 1);
        host.meter = true;
    }
    const std::uint64_t held = waveInDeviceListNumber();
    backend->holds.list.Open();
    ASSERT_TRUE(Eventually([&] { return waveInDeviceListNumber() > held; })) << "the held read never ended";

    control::OpenDevice(state, host);
    EXPECT_TRUE(host.meter) << "On failed after the late list came; caption " << host.caption;
    EXPECT_EQ(host.dialogs, GetParam().change ? 0 : 1);
    EXPECT_EQ(state.DeviceListNumber, waveInDeviceListNumber());
    if (host.meter) {
        int open = 0;
        for (int d = 0; d < 4; ++d) open += backend->Sim()->OpenStreams(d);
        EXPECT_EQ(open, 1);
    }
    Close();
}

void FailAnOpen(control::CaptureState& state) {
    // Asked in terms of a list older than the one read since.
    const std::uint64_t old = (waveInGetNumDevs(), waveInDeviceListNumber());
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(Patience));
    const OpenTicket ticket = waveInOpenBegin(0, &state.CaptureFormat, CALLBACK_NULL, old);
    ASSERT_TRUE(Eventually([&] { return waveInOpenAnswered(ticket); }));
    EXPECT_EQ(waveInOpenEnd(ticket, state.CaptureHandle.get()), MMSYSERR_BADDEVICEID);
}

void FailABusyDevice(control::CaptureState& state) {
    EXPECT_NE(waveInOpen(state.CaptureHandle.get(), 3, &state.CaptureFormat, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Doubts, StaleList,
                         ::testing::Values(StaleCase{"StaleNumberThenChange", FailAnOpen, true},
                                           StaleCase{"StaleNumberThenOn", FailAnOpen, false},
                                           StaleCase{"FailedOpenThenChange", FailABusyDevice, true},
                                           StaleCase{"FailedOpenThenOn", FailABusyDevice, false}),
                         [](const ::testing::TestParamInfo<StaleCase>& paramInfo) {
                             return std::string(paramInfo.param.label);
                         });

// ---- the exit --------------------------------------------------------------

const char* g_self = nullptr;

struct ExitCase {
    const char* label;
    bool stalled;
    const char* printed;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.label; }

class Exit : public ::testing::TestWithParam<ExitCase> {};

// In a child process, since the exit ends the service for good.
TEST_P(Exit, DoesNotWaitForAStalledServer) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string mode = GetParam().stalled ? "--exit-stalled" : "--exit-answering";
    char* argv[] = {const_cast<char*>(g_self), mode.data(), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    ASSERT_EQ(posix_spawn(&pid, g_self, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string printed;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_LE(Since(start), Real.exitGrace + 2 * Real.streamGrace + 2 * Margin);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(printed, GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(Servers, Exit,
                         ::testing::Values(ExitCase{"answering", false, "released: yes\n"},
                                           ExitCase{"stalled", true, "released: no\n"}),
                         [](const ::testing::TestParamInfo<ExitCase>& paramInfo) {
                             return std::string(paramInfo.param.label);
                         });

// The child: a device measuring when the window closes, with the server
// answering or not; then the program's exit.
int ExitChild(bool stalled) {
    auto backend = std::make_shared<HeldBackend>(std::vector<SimDevice>{Device("Live", 1)}, SimPace::RealTime);
    UseBackend(backend);
    control::CaptureState state;
    control::FillHeaders(state);
    control::FillFormat(state);
    control::AllocateHandle(state);
    if (waveInOpen(state.CaptureHandle.get(), 0, &state.CaptureFormat, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return 3;
    const HWAVEIN h = *state.CaptureHandle;
    waveInPrepareHeader(h, &state.CaptureHeader1, control::HeaderSize);
    waveInAddBuffer(h, &state.CaptureHeader1, control::HeaderSize);
    waveInStart(h);
    if (!WaitDone(state.CaptureHeader1)) return 4;
    if (stalled) backend->holds.stop.Close();
    waveInReset(h);
    waveInUnprepareHeader(h, &state.CaptureHeader1, control::HeaderSize);
    waveInClose(h);
    const bool released = waveInReleaseAll(ExitGrace());
    std::printf("released: %s\n", released ? "yes" : "no");
    std::fflush(stdout);
    // As the program does when the sound system is still busy.
    if (!released) std::_Exit(0);
    return 0;
}

}  // namespace
}  // namespace capture_test

int main(int argc, char** argv) {
    capture_test::g_self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--exit-stalled") return capture_test::ExitChild(true);
    if (argc == 2 && std::string(argv[1]) == "--exit-answering") return capture_test::ExitChild(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
