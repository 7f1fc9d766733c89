// The installed program as a user runs it: its output on real files, its exit
// status and the one line it writes for each thing that can go wrong.
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "measure/fpu.h"
#include "scan_support.h"
#include "tools/scan/block_time.h"
#include "tools/scan/scan_session.h"

#ifndef VADORIR_SCAN_EXE
#error "VADORIR_SCAN_EXE must name the vadorir-scan executable"
#endif

namespace {

namespace fs = std::filesystem;
using scan_test::Lines;
using scan_test::RunResult;
using scan_test::Samples;
using scan_test::Split;

constexpr std::size_t Block = scan::BlockSamples;
constexpr int Rate = 22050;

const std::string Header = "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext";

class ScanCli : public ::testing::Test {
protected:
    void SetUp() override { measure::SetMeasurementPrecision(); }

    RunResult Scan(const std::vector<std::string>& args) { return scan_test::Run(VADORIR_SCAN_EXE, args, dir_.path()); }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    scan_test::ScratchDir dir_;
};

std::size_t Fields(const std::string& line) { return Split(line).size(); }

Samples ThreeStrings() {
    return scan_test::ToSamples(scan_test::Concat({
        scan_test::Pluck(82.41, Rate, 3 * Block, 0.5),
        scan_test::Pluck(110.0, Rate, 3 * Block, 0.5),
        scan_test::Pluck(196.0, Rate, 3 * Block + 700, 0.5),
    }));
}

std::string ExpectedOutput(const Samples& samples, const scan::SessionSettings& settings, bool responses,
                           bool time = false) {
    const std::string start = time ? std::string(scan::BlockStartHeader) + "\t" : "";
    std::string out = start + scan::HeaderLine(responses, settings.Cents) + "\n";
    for (const auto& row : scan::ScanSamples(samples, settings))
        out +=
            (time ? scan::BlockStartText(row.Block) + "\t" : "") + scan::RowLine(row, responses, settings.Cents) + "\n";
    return out;
}

// ---------------------------------------------------------------------------
// Output.

TEST_F(ScanCli, SmallFilePrintsHeaderAndOneLinePerFullBlock) {
    const Samples samples = ThreeStrings();
    scan_test::WriteNativeWav(Path("three.wav"), samples);
    const RunResult r = Scan({Path("three.wav").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u + 9u);
    EXPECT_EQ(lines[0], Header);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(Fields(lines[i]), 9u) << lines[i];
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + "\t0\t", 0), 0u) << lines[i];
    }
    // The low E pluck, measured on the low E item, is in tune: step 0 and the lamp.
    EXPECT_EQ(lines[2].substr(0, 8), "1\t0\t1\t0\t");
    EXPECT_EQ(r.out, ExpectedOutput(samples, {0, false, 7}, false));
}

TEST_F(ScanCli, OptionsReachTheRun) {
    const Samples samples = ThreeStrings();
    scan_test::WriteNativeWav(Path("three.wav"), samples);
    const RunResult r =
        Scan({"--string", "D3", "--auto", "--sensitivity=3", "--responses", Path("three.wav").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& line : lines) EXPECT_EQ(Fields(line), 37u);
    EXPECT_EQ(lines[0].substr(0, Header.size() + 6), Header + "\tr1-3\t");
    EXPECT_EQ(r.out, ExpectedOutput(samples, {2, true, 3}, true));
}

// Longer than two batches of blocks the program reads at a time, with strings
// the automatic choice moves between and silences the peak's step carries over.
const Samples& ManyBatches() {
    static const Samples samples = [] {
        std::vector<double> signal;
        const double strings[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
        while (signal.size() < 1100 * Block) {
            for (const double f : strings) {
                const auto pluck = scan_test::Pluck(f, Rate, Rate * 6 / 5, 0.4);
                signal.insert(signal.end(), pluck.begin(), pluck.end());
                signal.insert(signal.end(), Rate / 3, 0.0);
            }
        }
        return scan_test::ToSamples(signal);
    }();
    return samples;
}

struct ThreadsCase {
    const char* name;
    std::vector<std::string> options;
    scan::SessionSettings settings;  // what the options ask for
    bool responses;
    bool time;
};

void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ThreadsChangeNoLine : public ScanCli, public ::testing::WithParamInterface<ThreadsCase> {};

// The lines, byte for byte, are those of the blocks measured one after the
// other, however many threads measure them.
TEST_P(ThreadsChangeNoLine, WhateverTheNumberOfJobs) {
    const ThreadsCase& c = GetParam();
    scan_test::WriteNativeWav(Path("long.wav"), ManyBatches());
    const std::string expected = ExpectedOutput(ManyBatches(), c.settings, c.responses, c.time);
    ASSERT_GT(Lines(expected).size(), 1025u);

    for (const char* jobs : {"1", "2", "3", "8", "16", ""}) {
        std::vector<std::string> args = c.options;
        if (*jobs) args.insert(args.end(), {"--jobs", jobs});
        args.push_back(Path("long.wav").string());
        const std::string run = *jobs ? std::string(jobs) + " jobs" : "default jobs";
        const RunResult r = Scan(args);
        EXPECT_EQ(r.exitCode, 0) << run;
        EXPECT_EQ(r.err, "") << run;
        EXPECT_TRUE(r.out == expected) << run << ": the lines differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ThreadsChangeNoLine,
    ::testing::Values(
        ThreadsCase{"Plain", {}, {0, false, 7}, false, false},
        ThreadsCase{"AutoResponses", {"--auto", "--string=5", "--responses"}, {5, true, 7}, true, false},
        ThreadsCase{"TimeOnD", {"--time", "--string", "D3", "--sensitivity=3"}, {2, false, 3}, false, true},
        ThreadsCase{
            "AutoTimeResponses", {"--auto", "--time", "--responses", "--sensitivity", "12"}, {0, true, 12}, true, true},
        // The precise reading keeps a history from block to
        // block, across the batches too.
        ThreadsCase{"Cents", {"--cents"}, {0, false, 7, true}, false, false},
        ThreadsCase{"AutoCents", {"--auto", "--cents", "--string=B3"}, {4, true, 7, true}, false, false},
        ThreadsCase{
            "AutoTimeResponsesCents", {"--cents", "--auto", "--time", "--responses"}, {0, true, 7, true}, true, true}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Seen from outside while it runs, a long run lives on one team of threads
// from start to end: the measuring threads and one that reads and writes,
// never a new team for each batch, and never more at once.
TEST_F(ScanCli, ALongRunKeepsOneTeamOfThreads) {
    constexpr std::uint64_t Blocks = 20000;  // about forty batches
    scan_test::WriteLongWav(Path("long.wav"), Rate, Blocks * Block, ThreeStrings());
    std::string byOneThread;
    for (const unsigned jobs : {1u, 4u}) {
        std::set<std::string> seen;
        std::size_t most = 0;
        std::string out;
        scan_test::RunSetup setup;
        setup.whileRunning = [&](pid_t pid, int, int outFd) {
            const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
            for (;;) {
                std::error_code ec;
                std::size_t now = 0;
                for (const auto& task : fs::directory_iterator(tasks, ec)) {
                    seen.insert(task.path().filename().string());
                    ++now;
                }
                most = std::max(most, now);
                pollfd watch{outFd, POLLIN, 0};
                if (::poll(&watch, 1, 1) != 1) continue;
                char piece[65536];
                const ssize_t n = ::read(outFd, piece, sizeof piece);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                out.append(piece, static_cast<std::size_t>(n));
            }
        };
        const RunResult r = scan_test::Run(
            VADORIR_SCAN_EXE, {"--jobs", std::to_string(jobs), Path("long.wav").string()}, dir_.path(), setup);
        EXPECT_EQ(r.exitCode, 0) << jobs << " jobs: " << r.err;
        ASSERT_EQ(Lines(out).size(), 1 + Blocks) << jobs << " jobs";
        EXPECT_LE(most, jobs + 1) << jobs << " jobs: threads at once";
        EXPECT_LE(seen.size(), jobs + 1) << jobs << " jobs: threads over the run";
        if (jobs == 1)
            byOneThread = out;
        else
            EXPECT_TRUE(out == byOneThread) << jobs << " jobs: the lines differ from one thread's";
    }
}

TEST_F(ScanCli, StereoAt44100IsConvertedWithANote) {
    const auto left = scan_test::Pluck(110.0, 44100, 44100, 0.5);
    const auto right = scan_test::Pluck(110.0, 44100, 44100, 0.3);
    scan_test::WriteAudio(Path("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                          scan_test::Interleave({left, right}));
    const RunResult r = Scan({"--string", "A2", Path("stereo.wav").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "vadorir-scan: " + Path("stereo.wav").string() +
                         ": 44100 Hz, 2 channels, 16-bit PCM, converted to 22050 Hz mono 16-bit\n");
    const auto lines = Lines(r.out);
    // One second at 22,050 Hz: ten full blocks.
    ASSERT_EQ(lines.size(), 11u);
    // The A string on the A item is in tune in every block: step 0, the lamp lit.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = Split(lines[i]);
        ASSERT_EQ(f.size(), 9u) << lines[i];
        EXPECT_EQ(f[0], std::to_string(i - 1));
        EXPECT_EQ(f[1], "1") << lines[i];
        EXPECT_EQ(f[3], "0") << lines[i];
        EXPECT_EQ(f[7], "1") << lines[i];
    }
}

TEST_F(ScanCli, FileWithoutAFullBlockPrintsTheHeaderOnly) {
    scan_test::WriteNativeWav(Path("short.wav"), Samples(Block - 1, 3000));
    scan_test::WriteNativeWav(Path("none.wav"), Samples{});
    for (const char* name : {"short.wav", "none.wav"}) {
        const RunResult r = Scan({Path(name).string()});
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_EQ(r.out, Header + "\n") << name;
        EXPECT_EQ(r.err, "") << name;
    }
}

TEST_F(ScanCli, HelpGoesToStandardOutput) {
    const RunResult r = Scan({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: vadorir-scan [--string ITEM] [--auto] [--sensitivity N] "
                          "[--responses]\n"
                          "                   [--time] [--cents] [--jobs N] FILE\n",
                          0),
              0u);
    EXPECT_EQ(r.err, "");
}

// A stream that breaks part way: the blocks before the break are printed as
// for the whole file, then the failing block is named and the run stops.
TEST_F(ScanCli, FileFailingPartWayStopsAtTheFailingBlock) {
    const auto signal = scan_test::Pluck(110.0, Rate, 40 * Block, 0.5, 4.0);
    scan_test::WriteAudio(Path("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Rate, 1, signal);
    const std::string bytes = scan_test::ReadBytes(Path("whole.flac"));
    scan_test::WriteBytes(Path("cut.flac"), bytes.substr(0, bytes.size() / 2));

    const RunResult whole = Scan({Path("whole.flac").string()});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const auto wholeLines = Lines(whole.out);
    ASSERT_EQ(wholeLines.size(), 41u);

    const RunResult cut = Scan({Path("cut.flac").string()});
    EXPECT_EQ(cut.exitCode, 2);
    const auto lines = Lines(cut.out);
    ASSERT_GE(lines.size(), 2u) << "no block before the break";
    ASSERT_LT(lines.size(), wholeLines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], wholeLines[i]);

    const std::size_t failing = lines.size() - 1;
    const std::string start =
        "vadorir-scan: " + Path("cut.flac").string() + ": block " + std::to_string(failing) + ": read failed: ";
    EXPECT_EQ(cut.err.rfind(start, 0), 0u) << cut.err;
    EXPECT_GT(cut.err.size(), start.size() + 1);
    EXPECT_EQ(Lines(cut.err).size(), 1u) << cut.err;
}

// ---------------------------------------------------------------------------
// Errors: exit status 2, nothing on standard output, one line on standard error.

struct ErrorCase {
    const char* name;
    // Prepares what is needed in the scratch folder and returns the arguments;
    // "@" in an argument or in the message stands for the scratch folder.
    std::function<std::vector<std::string>(const fs::path&)> prepare;
    std::string message;  // after "vadorir-scan: "; a trailing "*" matches any rest
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

std::string Expand(std::string s, const fs::path& dir) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.string());
    return s;
}

class ScanCliErrors : public ScanCli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ScanCliErrors, ExitTwoWithOneLineNamingTheProblem) {
    const ErrorCase& c = GetParam();
    std::vector<std::string> args = c.prepare(dir_.path());
    for (auto& a : args) a = Expand(a, dir_.path());
    const RunResult r = Scan(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    ASSERT_EQ(r.err.back(), '\n');
    const std::string line = r.err.substr(0, r.err.size() - 1);
    const std::string want = "vadorir-scan: " + Expand(c.message, dir_.path());
    if (!want.empty() && want.back() == '*') {
        EXPECT_EQ(line.rfind(want.substr(0, want.size() - 1), 0), 0u) << line;
        EXPECT_GT(line.size(), want.size()) << line;
    } else {
        EXPECT_EQ(line, want);
    }
}

std::vector<std::string> File(const fs::path& dir, const std::string& name, const std::string& bytes) {
    scan_test::WriteBytes(dir / name, bytes);
    return {(dir / name).string()};
}

std::string RandomBytes(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return s;
}

std::string GoodWav(const fs::path& dir) {
    scan_test::WriteNativeWav(dir / "good.wav", Samples(3 * Block, 500));
    return (dir / "good.wav").string();
}

std::string WavHeaderCut(const fs::path& dir, std::size_t keep) {
    return scan_test::ReadBytes(GoodWav(dir)).substr(0, keep);
}

const std::string BadSensitivity = " is not a whole number from 1 to 20";
const std::string BadString = " is not a string item 0 to 5 or E2, A2, D3, G3, B3, E4";

INSTANTIATE_TEST_SUITE_P(
    Paths, ScanCliErrors,
    ::testing::Values(
        ErrorCase{"Missing", [](const fs::path&) { return std::vector<std::string>{"@/missing.wav"}; },
                  "@/missing.wav: No such file or directory"},
        ErrorCase{"Directory", [](const fs::path& d) { return std::vector<std::string>{d.string()}; },
                  "@: is a directory"},
        ErrorCase{"Empty", [](const fs::path& d) { return File(d, "empty.wav", ""); },
                  "@/empty.wav: is empty, not an audio file"},
        ErrorCase{"TruncatedHeader", [](const fs::path& d) { return File(d, "cut.wav", WavHeaderCut(d, 30)); },
                  "@/cut.wav: not an audio file libsndfile can read (*"},
        ErrorCase{"RiffOnly", [](const fs::path& d) { return File(d, "riff.wav", WavHeaderCut(d, 12)); },
                  "@/riff.wav: not an audio file libsndfile can read (*"},
        ErrorCase{"RandomBytes", [](const fs::path& d) { return File(d, "noise.wav", RandomBytes(8192)); },
                  "@/noise.wav: not an audio file libsndfile can read (*"},
        ErrorCase{"SensitivityZero",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--sensitivity", "0", GoodWav(d)};
                  },
                  "--sensitivity: '0'" + BadSensitivity},
        ErrorCase{"SensitivityTooHigh",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--sensitivity=21", GoodWav(d)};
                  },
                  "--sensitivity: '21'" + BadSensitivity},
        ErrorCase{"SensitivityNotANumber",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--sensitivity", "x", GoodWav(d)};
                  },
                  "--sensitivity: 'x'" + BadSensitivity},
        ErrorCase{"SensitivityMissing",
                  [](const fs::path& d) {
                      return std::vector<std::string>{GoodWav(d), "--sensitivity"};
                  },
                  "--sensitivity: missing value"},
        ErrorCase{"StringSix",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--string", "6", GoodWav(d)};
                  },
                  "--string: '6'" + BadString},
        ErrorCase{"StringName",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--string", "high", GoodWav(d)};
                  },
                  "--string: 'high'" + BadString},
        ErrorCase{"UnknownOption",
                  [](const fs::path& d) {
                      return std::vector<std::string>{"--fast", GoodWav(d)};
                  },
                  "--fast: unknown option"},
        ErrorCase{"NoFile", [](const fs::path&) { return std::vector<std::string>{"--auto"}; }, "no FILE given"},
        ErrorCase{"TwoFiles",
                  [](const fs::path& d) {
                      return std::vector<std::string>{GoodWav(d), GoodWav(d)};
                  },
                  "'@/good.wav': only one FILE is scanned"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ScanCli, UnreadableFileIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string path = GoodWav(dir_.path());
    fs::permissions(path, fs::perms::none);
    const RunResult r = Scan({path});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vadorir-scan: " + path + ": Permission denied\n");
}

}  // namespace
