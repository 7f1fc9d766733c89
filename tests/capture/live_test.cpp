// Recording through a real sound server, started by one of the test-bed
// scripts: PulseAudio (scripts/pulse-testbed.sh) or PipeWire
// (scripts/pipewire-testbed.sh), whose null sink's monitor PortAudio's ALSA
// "pulse" and "default" devices capture while the test plays a tone into the
// sink with pacat; or JACK (scripts/jack-testbed.sh), whose "system" device
// PortAudio's JACK host API opens while the bed's player (tests/support/
// jack_tone.cpp) plays the tone into PortAudio's ports.
//
// What the bed offers comes from its environment: VADORIR_TESTBED_DEVICE, the
// device recorded from by name ("pulse" unless set); VADORIR_TESTBED_HOST, its
// host API ("ALSA" unless set, or "JACK"); VADORIR_TESTBED_PLAYER, a program
// that plays raw 22,050 Hz mono PCM from its standard input (pacat into the
// sink unless set); VADORIR_TESTBED_BROKEN_DEVICE, a device that lists but
// cannot open, where the bed has one.
//
// Without a test bed (no VADORIR_TESTBED_DIR) the binary exits 77, which CTest
// reports as a skip; with VADORIR_TESTBED=1 a missing test bed is a failure.
//
// Other tests may play into the test bed's sink at the same time, so a run
// through a pulse server loads a null sink of its own and makes its monitor
// the default source of this process (PULSE_SOURCE, which the ALSA pulse
// plugin follows). A device that does not follow it records the bed's own
// sink (VADORIR_TESTBED_SHARED_SINK=1); the CTest entries then take turns.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/wavein.h"
#include "control/capture_state.h"
#include "control/device_choice.h"
#include "signal_analysis.h"
#include "sim_fixture.h"

extern char** environ;

namespace capture_test {
namespace {

using namespace wavein;

constexpr double ToneHz = 440.0;
constexpr double TonePeak = 8000.0;
const char* g_self = nullptr;
std::string g_sink;  // the null sink this run plays into and records from

// The tuner gives PortAudio's start a second before it shows no device;
// these tests wait for the list however long a busy machine takes.
void AwaitDeviceList() { wavein::waveInRereadDevices()->WaitFor(std::chrono::seconds(30)); }

bool TestbedExpected() {
    const char* v = std::getenv("VADORIR_TESTBED");
    return v != nullptr && std::string(v) == "1";
}

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The device the test bed is recorded through, and the number of its host
// API, which the tuner shows before the dot of its caption.
std::string BedDevice() { return Env("VADORIR_TESTBED_DEVICE", "pulse"); }
int BedHostApi() { return Env("VADORIR_TESTBED_HOST", "ALSA") == "JACK" ? paJACK : paALSA; }

// The wave-in id of the device with this name, if there is one.
std::optional<UINT> FindDevice(const std::string& name) {
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        if (std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname)) == name) return id;
    }
    return std::nullopt;
}

// Plays a continuous sine into the test bed for as long as it lives: through
// the bed's own player, or through pacat into the sink. The player's buffer
// paces the writes; a second of it keeps the tone unbroken on a loaded machine.
class TonePlayer {
public:
    TonePlayer() {
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        const std::string device = "--device=" + g_sink;
        std::vector<std::string> args = {"pacat",          "--playback",   "--raw",        device,
                                         "--format=s16le", "--rate=22050", "--channels=1", "--latency-msec=1000"};
        const std::string player = Env("VADORIR_TESTBED_PLAYER", "");
        if (!player.empty()) args = {player};
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        fd_ = fds[1];
        writer_ = std::thread([this] { Write(); });
    }
    ~TonePlayer() {
        stop_.store(true);
        if (pid_ > 0) ::kill(pid_, SIGTERM);  // unblocks a write stuck on a full pipe
        if (writer_.joinable()) writer_.join();
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    bool Running() const { return pid_ > 0 && fd_ >= 0; }

private:
    void Write() {
        std::vector<std::int16_t> chunk(1024);
        std::uint64_t n = 0;
        while (!stop_.load()) {
            for (auto& s : chunk)
                s = static_cast<std::int16_t>(std::lround(
                    TonePeak * std::sin(2 * std::numbers::pi * ToneHz * static_cast<double>(n++) / 22050.0)));
            const char* p = reinterpret_cast<const char*>(chunk.data());
            std::size_t left = chunk.size() * 2;
            while (left > 0 && !stop_.load()) {
                const ssize_t w = ::write(fd_, p, left);
                if (w <= 0) return;
                p += w;
                left -= static_cast<std::size_t>(w);
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread writer_;
    std::atomic<bool> stop_{false};
};

class Live : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = FindDevice(BedDevice());
        ASSERT_TRUE(device_.has_value()) << "the test bed's server is not reachable through PortAudio's \""
                                         << BedDevice() << "\" device (" << waveInGetNumDevs() << " devices)";
        control::FillHeaders(state_);
        control::FillFormat(state_);
        control::AllocateHandle(state_);
    }
    void TearDown() override { Close(); }

    MMRESULT Open(UINT id) {
        const MMRESULT r = waveInOpen(state_.CaptureHandle.get(), id, &state_.CaptureFormat, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) {
            state_.DeviceIsOpen = true;
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader1, control::HeaderSize);
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader2, control::HeaderSize);
        }
        return r;
    }
    void Close() {
        if (!state_.DeviceIsOpen) return;
        HWAVEIN h = *state_.CaptureHandle;
        waveInReset(h);
        waveInUnprepareHeader(h, &state_.CaptureHeader1, control::HeaderSize);
        waveInUnprepareHeader(h, &state_.CaptureHeader2, control::HeaderSize);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        state_.DeviceIsOpen = false;
    }

    // Queues the two buffers (`first` in line), starts, and takes blocks in
    // queue order, each copied whole and queued again at once. Skips the
    // silence before the tone arrives and the block in which it begins;
    // returns `wanted` blocks of tone.
    std::vector<std::vector<std::int16_t>> RecordTone(int wanted, bool secondFirst) {
        HWAVEIN h = *state_.CaptureHandle;
        WAVEHDR* order[2] = {&state_.CaptureHeader1, &state_.CaptureHeader2};
        if (secondFirst) std::swap(order[0], order[1]);
        waveInAddBuffer(h, order[0], control::HeaderSize);
        waveInAddBuffer(h, order[1], control::HeaderSize);
        waveInStart(h);
        std::vector<std::vector<std::int16_t>> blocks;
        bool onsetPassed = false;
        for (int taken = 0; taken < 400 && static_cast<int>(blocks.size()) < wanted; ++taken) {
            WAVEHDR* next = order[taken % 2];
            if (!WaitDone(*next)) {
                ADD_FAILURE() << "no buffer came back within the patience";
                break;
            }
            auto block = Samples(next->lpData, 2048);
            waveInAddBuffer(h, next, control::HeaderSize);
            // Before the tone, the sink's monitor delivers silence. The first
            // block loud enough may still begin with some of it (PipeWire
            // hands the tone on in periods that do not line up with the
            // blocks), so the tone's blocks are those after it.
            if (!onsetPassed) {
                onsetPassed = Rms(block) >= 0.9 * TonePeak / std::sqrt(2.0);
                continue;
            }
            blocks.push_back(std::move(block));
        }
        waveInReset(h);
        return blocks;
    }

    control::CaptureState state_;
    std::optional<UINT> device_;  // the test bed's device
};

// ---- what the devices are called ------------------------------------------

TEST_F(Live, DevicesAreTheCaptureDevicesOfPortAudioInItsOrder) {
    ASSERT_EQ(Pa_Initialize(), paNoError);
    std::vector<PaDeviceIndex> inputs;
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
        if (Pa_GetDeviceInfo(i)->maxInputChannels > 0) inputs.push_back(i);
    ASSERT_EQ(waveInGetNumDevs(), inputs.size());
    for (UINT id = 0; id < inputs.size(); ++id) {
        WAVEINCAPSA caps{};
        ASSERT_EQ(waveInGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        const PaDeviceInfo* info = Pa_GetDeviceInfo(inputs[id]);
        EXPECT_EQ(caps.wMid, Pa_GetHostApiInfo(info->hostApi)->type);
        EXPECT_EQ(caps.wPid, inputs[id]);
        EXPECT_EQ(std::string(caps.szPname, strnlen(caps.szPname, 32)), std::string(info->name).substr(0, 32));
    }
    WAVEINCAPSA mapper{};
    ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
    EXPECT_EQ(mapper.wPid, Pa_GetDefaultInputDevice());
    EXPECT_STREQ(mapper.szPname, "default");
    Pa_Terminate();

    // The label the tuner shows for the bed's device: host API 8 is ALSA,
    // 12 is JACK.
    state_.DeviceCount = static_cast<std::int32_t>(waveInGetNumDevs());
    state_.DeviceId = static_cast<std::int32_t>(*device_) - 1;
    EXPECT_EQ(control::CycleDevice(state_),
              std::to_string(BedHostApi()) + "." + std::to_string(inputs[*device_]) + "  " + BedDevice());
}

TEST_F(Live, EnumeratingAndOpeningKeepTheTerminalQuiet) {
    // A fresh process, so that this is PortAudio's first start-up in it.
    int err[2], out[2];
    ASSERT_EQ(::pipe(err), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    char arg[] = "--probe";
    char* argv[] = {const_cast<char*>(g_self), arg, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, g_self, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    ::close(out[1]);
    // Both pipes at once: a child that fills one while we wait on the other
    // would otherwise never end.
    std::string printed, noise;
    pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[] = {&printed, &noise};
    for (int open = 2; open > 0;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                texts[k]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool hasBroken = !Env("VADORIR_TESTBED_BROKEN_DEVICE", "").empty();
    EXPECT_EQ(printed, std::to_string(waveInGetNumDevs()) + " devices, mapper opened, " +
                           (hasBroken ? "broken device refused" : "no broken device") + "\n");
    EXPECT_EQ(noise, "") << "stderr while PortAudio enumerated and opened devices";
}

// ---- recording a tone ------------------------------------------------------

struct ToneCase {
    const char* label;
    bool mapper;       // the wave mapper, or the bed's device by its id
    bool secondFirst;  // buffer 2 queued before buffer 1
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.label; }

class LiveTone : public Live, public ::testing::WithParamInterface<ToneCase> {};

// Tolerances: the server neither resamples (sink, stream and capture all run
// at 22,050 Hz mono) nor changes the level (unity volume), so the blocks hold
// the played sine up to rounding; 3 % on the RMS and 0.5 % on the pitch leave
// room for a server that does resample, and a continuity residual of 3 %
// catches any gap, repeat or swap of blocks, which leaves 20 % or more.
TEST_P(LiveTone, BlocksHoldThePlayedToneInQueueOrder) {
    TonePlayer tone;
    ASSERT_TRUE(tone.Running()) << "could not start the player";
    ASSERT_EQ(Open(GetParam().mapper ? WAVE_MAPPER : *device_), MMSYSERR_NOERROR);
    const auto blocks = RecordTone(4, GetParam().secondFirst);
    ASSERT_EQ(blocks.size(), 4u) << "the tone never arrived";
    std::vector<std::int16_t> stretch;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_NEAR(Rms(blocks[i]), TonePeak / std::sqrt(2.0), 0.03 * TonePeak / std::sqrt(2.0)) << "block " << i;
        EXPECT_NEAR(ZeroCrossingHz(blocks[i], 22050), ToneHz, 0.005 * ToneHz) << "block " << i;
        stretch.insert(stretch.end(), blocks[i].begin(), blocks[i].end());
    }
    EXPECT_LT(SineFitResidual(stretch, ToneHz, 22050), 0.03) << "the blocks are not one unbroken stretch";
}

INSTANTIATE_TEST_SUITE_P(Devices, LiveTone,
                         ::testing::Values(ToneCase{"mapper", true, false}, ToneCase{"device", false, false},
                                           ToneCase{"deviceSecondFirst", false, true}),
                         [](const ::testing::TestParamInfo<ToneCase>& paramInfo) {
                             return std::string(paramInfo.param.label);
                         });

TEST_F(Live, ResetReturnsBothBuffersAndTheDeviceReopens) {
    ASSERT_EQ(Open(*device_), MMSYSERR_NOERROR);
    HWAVEIN h = *state_.CaptureHandle;
    waveInAddBuffer(h, &state_.CaptureHeader1, control::HeaderSize);
    waveInStart(h);
    waveInAddBuffer(h, &state_.CaptureHeader2, control::HeaderSize);
    ASSERT_EQ(waveInReset(h), MMSYSERR_NOERROR);
    for (const WAVEHDR* hdr : {&state_.CaptureHeader1, &state_.CaptureHeader2}) {
        EXPECT_TRUE(IsDone(*hdr));
        EXPECT_EQ(hdr->dwFlags.load() & WHDR_INQUEUE, 0u);
        EXPECT_LE(hdr->dwBytesRecorded, 4096u);
    }
    Close();

    // Closed means released: the same device opens again and records.
    TonePlayer tone;
    ASSERT_EQ(Open(*device_), MMSYSERR_NOERROR);
    EXPECT_EQ(RecordTone(1, false).size(), 1u);
}

TEST_F(Live, DevicesThatCannotBeOpenedFail) {
    const UINT count = waveInGetNumDevs();
    EXPECT_EQ(Open(count), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(Open(count + 10), MMSYSERR_BADDEVICEID);

    // The test bed's device that PortAudio lists but that cannot capture,
    // where the bed has one.
    const std::string brokenName = Env("VADORIR_TESTBED_BROKEN_DEVICE", "");
    const std::optional<UINT> broken = brokenName.empty() ? std::nullopt : FindDevice(brokenName);
    if (!brokenName.empty()) {
        ASSERT_TRUE(broken.has_value()) << "the test bed's unusable device is not listed";
    }
    if (broken) {
        EXPECT_NE(Open(*broken), MMSYSERR_NOERROR);
        EXPECT_FALSE(state_.DeviceIsOpen);
    }
    // A failed open leaves nothing behind.
    ASSERT_EQ(Open(WAVE_MAPPER), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace capture_test

// The child of EnumeratingAndOpeningKeepTheTerminalQuiet: what the tuner does
// with PortAudio at start-up and at a failed and a successful open.
int Probe() {
    using namespace wavein;
    capture_test::AwaitDeviceList();
    const UINT count = waveInGetNumDevs();
    control::CaptureState state;
    control::FillFormat(state);
    control::AllocateHandle(state);
    const bool mapperOpened = waveInOpen(state.CaptureHandle.get(), WAVE_MAPPER, &state.CaptureFormat, 0, 0,
                                         CALLBACK_NULL) == MMSYSERR_NOERROR &&
                              waveInStart(*state.CaptureHandle) == MMSYSERR_NOERROR &&
                              waveInReset(*state.CaptureHandle) == MMSYSERR_NOERROR &&
                              waveInClose(*state.CaptureHandle) == MMSYSERR_NOERROR;
    const std::string brokenName = capture_test::Env("VADORIR_TESTBED_BROKEN_DEVICE", "");
    const auto broken = brokenName.empty() ? std::nullopt : capture_test::FindDevice(brokenName);
    const bool refused = broken && waveInOpen(state.CaptureHandle.get(), *broken, &state.CaptureFormat, 0, 0,
                                              CALLBACK_NULL) != MMSYSERR_NOERROR;
    std::printf("%u devices, %s, %s\n", count, mapperOpened ? "mapper opened" : "mapper failed",
                brokenName.empty() ? "no broken device"
                : refused          ? "broken device refused"
                                   : "broken device missing or opened");
    return 0;
}

// Loads this run's own null sink into the test bed's server; unloads it at exit.
class PrivateSink {
public:
    PrivateSink() {
        if (std::getenv("PULSE_SERVER") == nullptr) return;
        if (capture_test::Env("VADORIR_TESTBED_SHARED_SINK", "0") == "1") {
            name_ = capture_test::Env("VADORIR_TESTBED_SINK", "vadorir_null");
            return;
        }
        name_ = "vadorir_capture_" + std::to_string(::getpid());
        const std::string command =
            "pactl load-module module-null-sink sink_name=" + name_ + " rate=22050 channels=1 2>/dev/null";
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char line[64] = {};
            if (std::fgets(line, sizeof line, p) != nullptr) module_ = std::atoi(line);
            ::pclose(p);
        }
        if (module_ < 0) return;  // the tests then fail to find the tone, loudly
        ::setenv("PULSE_SOURCE", (name_ + ".monitor").c_str(), 1);
    }
    ~PrivateSink() {
        if (module_ < 0) return;
        const std::string command = "pactl unload-module " + std::to_string(module_) + " 2>/dev/null";
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    int module_ = -1;
};

int main(int argc, char** argv) {
    capture_test::g_self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--probe") return Probe();
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("VADORIR_TESTBED_DIR") == nullptr) {
        if (capture_test::TestbedExpected()) {
            std::fprintf(stderr, "VADORIR_TESTBED=1 but no test bed runs (VADORIR_TESTBED_DIR is not set)\n");
            return 1;
        }
        std::printf(
            "SKIPPED: no test bed: run through scripts/pulse-testbed.sh, pipewire-testbed.sh or "
            "jack-testbed.sh run\n");
        return 77;
    }
    // Before PortAudio starts, so that its pulse connections see PULSE_SOURCE.
    const PrivateSink sink;
    capture_test::g_sink = sink.Name();
    capture_test::AwaitDeviceList();
    return RUN_ALL_TESTS();
}
