// A JACK server killed under a measuring stream, then started again: the
// stream's abort never returns (PortAudio waits for a server that is gone),
// so the recording helper that holds it is killed; one open after the
// restart records again, through a fresh helper, and another PortAudio JACK
// client coming and going does the tuner no harm.
// Runs under a JACK test bed of its own (tests/live/private-testbed.sh --bed
// jack), as it kills the server; without one it exits 77 (skipped).
#include <gtest/gtest.h>
#include <portaudio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "capture/audio_service.h"
#include "capture/service_bounds.h"
#include "capture/wavein.h"
#include "control/capture_state.h"
#include "tests/support/test_bounds.h"

extern char** environ;

namespace {

using namespace wavein;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* g_self = nullptr;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// Runs a program to its end; its exit status, or -1.
int RunToEnd(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TestBed(const char* command) { return RunToEnd({Env("VADORIR_TESTBED_SCRIPT"), command}); }

std::optional<UINT> FindDevice(const std::string& name) {
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        if (caps.wMid == paJACK && std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname)) == name)
            return id;
    }
    return std::nullopt;
}

bool Done(const WAVEHDR& h) { return (h.dwFlags.load(std::memory_order_acquire) & WHDR_DONE) != 0; }

class JackFault : public ::testing::Test {
protected:
    void SetUp() override {
        control::FillHeaders(state_);
        control::FillFormat(state_);
        control::AllocateHandle(state_);
    }
    void TearDown() override { Close(); }

    // As "On" does: the devices read again when in doubt, for as long as the
    // open's bound, then the open.
    MMRESULT Open() {
        if (waveInDevicesMayHaveChanged() || waveInGetNumDevs() == 0) waveInRereadDevices()->WaitFor(OpenTimeout());
        const std::optional<UINT> device = FindDevice("system");
        if (!device) return MMSYSERR_BADDEVICEID;
        const MMRESULT r = waveInOpen(state_.CaptureHandle.get(), *device, &state_.CaptureFormat, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) {
            state_.DeviceIsOpen = true;
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader1, control::HeaderSize);
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader2, control::HeaderSize);
        }
        return r;
    }
    // Blocks keep coming: `blocks` of them, each queued again once taken.
    bool Records(int blocks, std::chrono::milliseconds patience) {
        const HWAVEIN h = *state_.CaptureHandle;
        WAVEHDR* headers[2] = {&state_.CaptureHeader1, &state_.CaptureHeader2};
        for (WAVEHDR* header : headers)
            if ((header->dwFlags.load() & WHDR_INQUEUE) == 0) waveInAddBuffer(h, header, control::HeaderSize);
        waveInStart(h);
        const auto until = Clock::now() + patience;
        for (int taken = 0; taken < blocks;) {
            if (Clock::now() > until) return false;
            WAVEHDR* next = headers[taken % 2];
            if (!Done(*next)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            next->dwFlags.fetch_and(~WHDR_DONE);
            waveInAddBuffer(h, next, control::HeaderSize);
            ++taken;
        }
        return true;
    }
    // Until the stream says it failed, or no block came for `stall`.
    bool EndsOnItsOwn(std::chrono::milliseconds stall) {
        const HWAVEIN h = *state_.CaptureHandle;
        auto last = Clock::now();
        for (int taken = 0; Clock::now() - last < stall;) {
            if (waveInFailed(h)) return true;
            WAVEHDR* next = taken % 2 == 0 ? &state_.CaptureHeader1 : &state_.CaptureHeader2;
            if (Done(*next)) {
                next->dwFlags.fetch_and(~WHDR_DONE);
                waveInAddBuffer(h, next, control::HeaderSize);
                ++taken;
                last = Clock::now();
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void Close() {
        if (!state_.DeviceIsOpen) return;
        const HWAVEIN h = *state_.CaptureHandle;
        waveInReset(h);
        waveInUnprepareHeader(h, &state_.CaptureHeader1, control::HeaderSize);
        waveInUnprepareHeader(h, &state_.CaptureHeader2, control::HeaderSize);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        state_.DeviceIsOpen = false;
    }

    control::CaptureState state_;
};

TEST_F(JackFault, KilledAndRestartedThenOneOpenRecordsAndAnotherClientDoesNoHarm) {
    // The loss is about what comes after, not how soon it is given up.
    const testsupport::BoundsForTest bounds({.lostCall = 1500ms});
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(30s));
    ASSERT_EQ(Open(), MMSYSERR_NOERROR) << "the bed's \"system\" device did not open";
    ASSERT_TRUE(Records(4, 10s)) << "no audio before the fault";

    ASSERT_EQ(TestBed("kill"), 0);
    ASSERT_TRUE(EndsOnItsOwn(2s));
    const auto closing = Clock::now();
    Close();
    EXPECT_LT(Clock::now() - closing, 2s) << "closing the lost stream held the caller";

    ASSERT_EQ(TestBed("restart"), 0);
    std::printf("streams given up: %d\n", AudioService::Get().AbandonedThreads());
    // One open, as one click on "On" makes it; allowed the time a loss takes
    // to be given up, should the click come at once.
    bool opened = false;
    const auto start = Clock::now();
    while (!opened && Clock::now() - start < 10s) {
        opened = Open() == MMSYSERR_NOERROR;
        if (!opened) std::this_thread::sleep_for(500ms);
    }
    ASSERT_TRUE(opened) << "no open after the restart";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * 1500 + 4000)) << "the first opens failed";
    ASSERT_TRUE(Records(4, 10s)) << "no audio after the restart";

    // Another PortAudio JACK client starts and ends while this one records.
    EXPECT_EQ(RunToEnd({g_self, "--other-client"}), 0);
    ASSERT_TRUE(Records(4, 10s)) << "no audio after another client came and went";
    Close();
    // Nothing left for the service to choke on.
    EXPECT_TRUE(AudioService::Get().Call([] {}, 5s));
}

// The other client: PortAudio's JACK host API started, a capture stream
// opened and run for a moment, everything closed again. With a callback, as
// recording programs use it: PortAudio's JACK host overruns its own buffer
// in the blocking mode when nothing reads (AddressSanitizer shows it).
int OtherClient() {
    const auto ignore = [](const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                           void*) -> int { return paContinue; };
    if (Pa_Initialize() != paNoError) return 3;
    int status = 4;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        if (api == nullptr || api->type != paJACK || info->maxInputChannels < 1) continue;
        PaStreamParameters input{i, 1, paInt16, info->defaultHighInputLatency, nullptr};
        PaStream* stream = nullptr;
        if (Pa_OpenStream(&stream, &input, nullptr, info->defaultSampleRate, 1024, paNoFlag, +ignore, nullptr) !=
            paNoError)
            break;
        Pa_StartStream(stream);
        Pa_Sleep(300);
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
        status = 0;
        break;
    }
    Pa_Terminate();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--other-client") return OtherClient();
    if (Env("VADORIR_TESTBED_HOST") != "JACK" || Env("VADORIR_JACK_DIR").empty()) {
        std::fprintf(stderr, "no JACK test bed of its own: run through tests/live/private-testbed.sh --bed jack\n");
        return Env("VADORIR_TESTBED") == "1" && Env("VADORIR_JACK") == "1" ? 1 : 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
