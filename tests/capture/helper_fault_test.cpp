// The recording helper against faults of the server and of itself, through
// a real server of the test's own (tests/live/private-testbed.sh --bed KIND):
// the server killed and started again ten times, stopped (SIGSTOP) under a
// low limit of open files, and the helper itself killed or stopped while it
// records.
// After each fault one open, as a click on "On" makes it, records again,
// and the tuner's threads and open files, its own and its helper's together,
// do not grow from one fault to the next.
//
// From the bed's environment: VADORIR_TESTBED_DEVICE and VADORIR_TESTBED_HOST
// (the device recorded from: "pulse" on ALSA unless set), the server's pid
// (VADORIR_PIPEWIRE_DIR/pipewire.pid, VADORIR_JACK_DIR/pid or
// VADORIR_TESTBED_DIR/pid), and VADORIR_TESTBED_SCRIPT, the bed's script
// whose "kill" and "restart" the first case uses (a bed without them skips
// that case). Without a test bed it exits 77 (skipped).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/service_bounds.h"
#include "capture/wavein.h"
#include "control/capture_state.h"
#include "tests/support/test_bounds.h"

extern char** environ;

namespace {

using namespace wavein;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr WORD HostJack = 12, HostAlsa = 8;  // PortAudio's host API type ids

std::string Env(const char* name, const char* otherwise = "") {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : otherwise;
}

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

pid_t ServerPid() {
    std::string file;
    if (!Env("VADORIR_PIPEWIRE_DIR").empty())
        file = Env("VADORIR_PIPEWIRE_DIR") + "/pipewire.pid";
    else if (!Env("VADORIR_JACK_DIR").empty())
        file = Env("VADORIR_JACK_DIR") + "/pid";
    else
        file = Env("VADORIR_TESTBED_DIR") + "/pid";
    std::ifstream in(file);
    long pid = -1;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// The processes this one started and that still run: the recording helper.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/children");
        for (long pid; in >> pid;) children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(tasks);
    return children;
}

int Entries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

int Threads(const std::string& proc) {
    std::ifstream in(proc + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

// Threads and open files of the tuner and its helper together.
struct Figures {
    int threads = 0;
    int files = 0;
    std::string Text() const { return std::to_string(threads) + " threads, " + std::to_string(files) + " files"; }
};
Figures Measure() {
    Figures f{Threads("/proc/self"), Entries("/proc/self/fd")};
    for (const pid_t child : Children()) {
        const std::string proc = "/proc/" + std::to_string(child);
        f.threads += Threads(proc);
        f.files += Entries(proc + "/fd");
    }
    return f;
}

std::optional<UINT> FindDevice() {
    const WORD host = Env("VADORIR_TESTBED_HOST", "ALSA") == "JACK" ? HostJack : HostAlsa;
    const std::string name = Env("VADORIR_TESTBED_DEVICE", "pulse");
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        if (caps.wMid == host && std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname)) == name)
            return id;
    }
    return std::nullopt;
}

bool Done(const WAVEHDR& h) { return (h.dwFlags.load(std::memory_order_acquire) & WHDR_DONE) != 0; }

class HelperFault : public ::testing::Test {
protected:
    void SetUp() override {
        control::FillHeaders(state_);
        control::FillFormat(state_);
        control::AllocateHandle(state_);
    }
    void TearDown() override {
        Close();
        if (server_ > 0) ::kill(server_, SIGCONT);
    }

    // As "On" does: the devices read again when in doubt, then the open.
    MMRESULT Open() {
        if (waveInDevicesMayHaveChanged() || waveInGetNumDevs() == 0) waveInRereadDevices()->WaitFor(OpenTimeout());
        const std::optional<UINT> device = FindDevice();
        if (!device) return MMSYSERR_BADDEVICEID;
        const MMRESULT r = waveInOpen(state_.CaptureHandle.get(), *device, &state_.CaptureFormat, 0, 0, CALLBACK_NULL);
        if (r == MMSYSERR_NOERROR) {
            state_.DeviceIsOpen = true;
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader1, control::HeaderSize);
            waveInPrepareHeader(*state_.CaptureHandle, &state_.CaptureHeader2, control::HeaderSize);
        }
        return r;
    }
    // One "On" after a fault: opens within `patience` (a click or two,
    // should the first come while the server is still starting), and
    // `blocks` blocks come, each queued again once taken.
    bool OnRecords(int blocks, std::chrono::milliseconds patience) {
        const auto start = Clock::now();
        MMRESULT r = MMSYSERR_ERROR;
        while ((r = Open()) != MMSYSERR_NOERROR && Clock::now() - start < patience) std::this_thread::sleep_for(300ms);
        if (r != MMSYSERR_NOERROR) return false;
        return Records(blocks, patience);
    }
    bool Records(int blocks, std::chrono::milliseconds patience) {
        const HWAVEIN h = *state_.CaptureHandle;
        WAVEHDR* headers[2] = {&state_.CaptureHeader1, &state_.CaptureHeader2};
        for (WAVEHDR* header : headers)
            if ((header->dwFlags.load() & WHDR_INQUEUE) == 0) waveInAddBuffer(h, header, control::HeaderSize);
        waveInStart(h);
        const auto until = Clock::now() + patience;
        for (int taken = 0; taken < blocks;) {
            if (Clock::now() > until || waveInFailed(h)) return false;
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
    // Until the stream says it failed, or no block came for `stall`, as the
    // measurement loop sees a lost device.
    void UntilLost(std::chrono::milliseconds stall) {
        const HWAVEIN h = *state_.CaptureHandle;
        auto last = Clock::now();
        for (int taken = 0; Clock::now() - last < stall && !waveInFailed(h);) {
            WAVEHDR* next = taken % 2 == 0 ? &state_.CaptureHeader1 : &state_.CaptureHeader2;
            if (Done(*next)) {
                next->dwFlags.fetch_and(~WHDR_DONE);
                waveInAddBuffer(h, next, control::HeaderSize);
                ++taken;
                last = Clock::now();
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    // As "Off" does; returns how long it held the caller.
    Clock::duration Close() {
        if (!state_.DeviceIsOpen) return {};
        const auto start = Clock::now();
        const HWAVEIN h = *state_.CaptureHandle;
        waveInReset(h);
        waveInUnprepareHeader(h, &state_.CaptureHeader1, control::HeaderSize);
        waveInUnprepareHeader(h, &state_.CaptureHeader2, control::HeaderSize);
        EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        state_.DeviceIsOpen = false;
        return Clock::now() - start;
    }
    // The figures once the service has done what was asked of it.
    Figures Settled() {
        std::this_thread::sleep_for(300ms);
        return Measure();
    }
    // Cycles 2 and later against the first: nothing that grows with them
    // (a thread or two of the servers' client libraries may come and go).
    static void ExpectFlat(const std::vector<Figures>& cycles) {
        ASSERT_GE(cycles.size(), 2U);
        for (std::size_t i = 1; i < cycles.size(); ++i) {
            EXPECT_LE(cycles[i].threads, cycles[0].threads + 2)
                << "cycle " << i + 1 << ": " << cycles[i].Text() << " after " << cycles[0].Text();
            EXPECT_LE(cycles[i].files, cycles[0].files + 3)
                << "cycle " << i + 1 << ": " << cycles[i].Text() << " after " << cycles[0].Text();
        }
    }

    control::CaptureState state_;
    pid_t server_ = -1;
};

TEST_F(HelperFault, ServerKilledAndRestartedTenTimesThenEachOnRecords) {
    const std::string script = Env("VADORIR_TESTBED_SCRIPT");
    if (script.empty()) GTEST_SKIP() << "this bed's script has no kill and restart";
    const testsupport::BoundsForTest bounds({.stall = 1000ms, .firstBuffer = 20s, .openTimeout = 20s});
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(30s));
    ASSERT_TRUE(OnRecords(4, 20s)) << "no audio before the first fault";
    std::vector<Figures> cycles;
    for (int cycle = 1; cycle <= 10; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(RunToEnd({script, "kill"}), 0);
        UntilLost(1s);
        EXPECT_LT(Close(), 1500ms) << "Off held the caller";
        ASSERT_EQ(RunToEnd({script, "restart"}), 0);
        ASSERT_TRUE(OnRecords(4, 20s)) << "no audio after the restart";
        Close();
        cycles.push_back(Settled());
        std::printf("cycle %d: %s\n", cycle, cycles.back().Text().c_str());
        ASSERT_TRUE(OnRecords(2, 20s)) << "no audio for the next cycle";
    }
    ExpectFlat(cycles);
}

TEST_F(HelperFault, ServerStoppedUnderALowFileLimitThenEachOnRecords) {
    server_ = ServerPid();
    ASSERT_GT(server_, 0) << "the bed's server has no pid file";
    // Low enough that a few files kept per fault would run out within the run.
    rlimit low{40, 40};
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const testsupport::BoundsForTest bounds(
        {.stall = 500ms, .firstBuffer = 20s, .openTimeout = 20s, .lostCall = 1500ms});
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(30s));
    ASSERT_TRUE(OnRecords(4, 20s)) << "no audio before the first fault";
    std::vector<Figures> cycles;
    for (int cycle = 1; cycle <= 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(::kill(server_, SIGSTOP), 0);
        UntilLost(500ms);
        EXPECT_LT(Close(), 1500ms) << "Off held the caller";
        ASSERT_EQ(::kill(server_, SIGCONT), 0);
        ASSERT_TRUE(OnRecords(4, 20s)) << "no audio after the server answered again";
        Close();
        cycles.push_back(Settled());
        std::printf("cycle %d: %s\n", cycle, cycles.back().Text().c_str());
        ASSERT_TRUE(OnRecords(2, 20s)) << "no audio for the next cycle";
    }
    ExpectFlat(cycles);
    Close();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(HelperFault, HelperKilledWhileRecordingFailsTheStreamAndTheNextOnRecords) {
    const testsupport::BoundsForTest bounds({.firstBuffer = 20s, .openTimeout = 20s});
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(30s));
    ASSERT_TRUE(OnRecords(4, 20s)) << "no audio before the fault";
    std::vector<Figures> cycles;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::vector<pid_t> helpers = Children();
        ASSERT_EQ(helpers.size(), 1U) << "one recording helper";
        ASSERT_EQ(::kill(helpers.front(), SIGKILL), 0);
        const auto killed = Clock::now();
        while (!waveInFailed(*state_.CaptureHandle) && Clock::now() - killed < 2s) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(waveInFailed(*state_.CaptureHandle)) << "the stream did not fail with its helper";
        EXPECT_LT(Close(), 500ms) << "Off held the caller";
        ASSERT_TRUE(OnRecords(4, 20s)) << "no audio from a fresh helper";
        Close();
        cycles.push_back(Settled());
        ASSERT_TRUE(OnRecords(2, 20s));
    }
    ExpectFlat(cycles);
}

// A helper that stops answering altogether (SIGSTOP: as if a library hung
// it): its stream stalls, Off kills it without waiting for it, and the next
// On records through a fresh one.
TEST_F(HelperFault, HelperStoppedWhileRecordingIsKilledAndTheNextOnRecords) {
    const testsupport::BoundsForTest bounds({.stall = 500ms, .firstBuffer = 20s, .openTimeout = 20s});
    ASSERT_TRUE(waveInRereadDevices()->WaitFor(30s));
    ASSERT_TRUE(OnRecords(4, 20s)) << "no audio before the fault";
    std::vector<Figures> cycles;
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::vector<pid_t> helpers = Children();
        ASSERT_EQ(helpers.size(), 1U) << "one recording helper";
        ASSERT_EQ(::kill(helpers.front(), SIGSTOP), 0);
        UntilLost(500ms);
        EXPECT_LT(Close(), 500ms) << "Off held the caller";
        ASSERT_TRUE(OnRecords(4, 20s)) << "no audio from a fresh helper";
        EXPECT_EQ(::kill(helpers.front(), 0), -1) << "the stopped helper is still there";
        Close();
        cycles.push_back(Settled());
        ASSERT_TRUE(OnRecords(2, 20s));
    }
    ExpectFlat(cycles);
}

}  // namespace

int main(int argc, char** argv) {
    if (Env("VADORIR_TESTBED_DIR").empty()) {
        std::fprintf(stderr, "no test bed of its own: run through tests/live/private-testbed.sh\n");
        return Env("VADORIR_TESTBED") == "1" ? 1 : 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
