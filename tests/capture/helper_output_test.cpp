// The recording helper's failures stay in the helper: with an empty ALSA
// configuration PortAudio's ALSA host fails an assertion and aborts while it
// lists the devices; the tuner must neither abort with it nor print what it
// said, unless asked to (VADORIR_VERBOSE=1), and an open must fail as any
// open that finds no device does. Needs no sound server: each case runs
// this program again as a fresh process (--probe) with the environment the
// case sets, and reads what it printed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/service_bounds.h"
#include "capture/wavein.h"

extern char** environ;

namespace {

using namespace wavein;

const char* g_self = nullptr;

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

std::string Drain(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The probe with these variables added to (or, empty, taken from) the
// environment.
Outcome Probe(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool changed = false;
        for (const auto& [name, value] : changes) changed = changed || entry.rfind(name + "=", 0) == 0;
        if (!changed) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    Outcome o;
    if (::pipe(out) != 0 || ::pipe(err) != 0) return o;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    char arg[] = "--probe";
    char* argv[] = {const_cast<char*>(g_self), arg, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, g_self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) return o;
    o.out = Drain(out[0]);
    o.err = Drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// No server to reach, whatever the caller runs.
const std::vector<std::pair<std::string, std::string>> NoServer = {
    {"PULSE_SERVER", "unix:/nonexistent/vadorir-no-server"}, {"JACK_NO_START_SERVER", "1"}};

std::vector<std::pair<std::string, std::string>> With(std::vector<std::pair<std::string, std::string>> more) {
    std::vector<std::pair<std::string, std::string>> all = NoServer;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(HelperOutput, AnEmptyAlsaConfigurationAbortsNeitherTheTunerNorSpeaks) {
    const Outcome o = Probe(With({{"ALSA_CONFIG_PATH", "/dev/null"}, {"VADORIR_VERBOSE", ""}}));
    EXPECT_EQ(o.status, 0) << "stderr: " << o.err;
    EXPECT_EQ(o.out, "0 devices, open refused, released\n");
    EXPECT_EQ(o.err, "") << "the helper's output reached the terminal";
}

TEST(HelperOutput, VerboseShowsWhatTheHelperSaid) {
    const Outcome o = Probe(With({{"ALSA_CONFIG_PATH", "/dev/null"}, {"VADORIR_VERBOSE", "1"}}));
    EXPECT_EQ(o.status, 0) << "stderr: " << o.err;
    EXPECT_EQ(o.out, "0 devices, open refused, released\n");
    // PortAudio's own words on the assertion it failed.
    EXPECT_NE(o.err.find("Assertion"), std::string::npos) << "stderr: " << o.err;
    EXPECT_NE(o.err.find("pa_linux_alsa"), std::string::npos) << "stderr: " << o.err;
}

TEST(HelperOutput, NoHelperProgramMeansNoDevicesAndARefusedOpen) {
    const Outcome o = Probe(With({{"VADORIR_CAPTURE_HELPER", "/nonexistent/vadorir-capture"}}));
    EXPECT_EQ(o.status, 0) << "stderr: " << o.err;
    EXPECT_EQ(o.out, "0 devices, open refused, released\n");
    EXPECT_EQ(o.err, "");
}

// The probe: what a start of the tuner and one "On" do with the devices.
int RunProbe() {
    const UINT count = waveInGetNumDevs();
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    HWAVEIN handle = nullptr;
    const MMRESULT opened = waveInOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
    if (opened == MMSYSERR_NOERROR) waveInClose(handle);
    const bool released = waveInReleaseAll(ExitGrace());
    std::printf("%u devices, %s, %s\n", count, opened == MMSYSERR_NOERROR ? "opened" : "open refused",
                released ? "released" : "not released");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--probe") return RunProbe();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
