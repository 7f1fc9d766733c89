// Reading standard input, the --time column and --version, as a user runs the
// program: the lines it prints against those of the same file by name.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scan_support.h"
#include "tools/scan/scan_session.h"

#ifndef VADORIR_SCAN_EXE
#error "VADORIR_SCAN_EXE must name the vadorir-scan executable"
#endif

namespace {

namespace fs = std::filesystem;
using scan_test::Lines;
using scan_test::RunResult;
using scan_test::RunSetup;
using scan_test::Split;

constexpr std::size_t Block = scan::BlockSamples;
constexpr int Rate = 22050;

class ScanInput : public ::testing::Test {
protected:
    RunResult Scan(const std::vector<std::string>& args, const RunSetup& setup = {}) {
        return scan_test::Run(VADORIR_SCAN_EXE, args, dir_.path(), setup);
    }
    static RunSetup From(RunSetup::Input how, const fs::path& file) {
        RunSetup setup;
        setup.input = how;
        setup.inputFile = file;
        return setup;
    }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    scan_test::ScratchDir dir_;
};

std::vector<double> Strings(int rate) {
    const auto frames = static_cast<std::size_t>(5 * rate / 2);
    return scan_test::Concat({scan_test::Pluck(110.0, rate, frames, 0.5), scan_test::Pluck(146.83, rate, frames, 0.5)});
}

// ---------------------------------------------------------------------------
// "-": standard input, from a pipe or redirected from a file.

struct InputCase {
    const char* name;
    int format;
    int rate;
    int channels;
    RunSetup::Input how;
    bool note;  // converted, so the note names standard input
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class StandardInput : public ScanInput, public ::testing::WithParamInterface<InputCase> {};

TEST_P(StandardInput, GivesTheSameLinesAsTheFileByName) {
    const InputCase& c = GetParam();
    std::vector<std::vector<double>> channels(static_cast<std::size_t>(c.channels), Strings(c.rate));
    const fs::path file = Path("take");
    scan_test::WriteAudio(file, c.format, c.rate, c.channels, scan_test::Interleave(channels));

    const RunResult byName = Scan({"--auto", "--responses", file.string()});
    ASSERT_EQ(byName.exitCode, 0) << byName.err;
    ASSERT_GT(Lines(byName.out).size(), 40u);

    const RunResult piped = Scan({"--auto", "--responses", "-"}, From(c.how, file));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == byName.out) << "the lines differ";
    if (c.note) {
        ASSERT_EQ(Lines(byName.err).size(), 1u) << byName.err;
        const std::string prefix = "vadorir-scan: " + file.string() + ": ";
        ASSERT_EQ(byName.err.rfind(prefix, 0), 0u);
        EXPECT_EQ(piped.err, "vadorir-scan: standard input: " + byName.err.substr(prefix.size()));
    } else {
        EXPECT_EQ(piped.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StandardInput,
    ::testing::Values(
        InputCase{"NativeWavPiped", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::Pipe, false},
        InputCase{"StereoWav44100Piped", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, RunSetup::Input::Pipe, true},
        InputCase{"FloatAiff48000Piped", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000, 1, RunSetup::Input::Pipe, true},
        InputCase{"OggPiped", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, RunSetup::Input::Pipe, true},
        // Formats libsndfile reads only where it can seek: a pipe is held in
        // memory and read as the file.
        InputCase{"FlacPiped", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::Pipe, false},
        InputCase{"CafPiped", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::Pipe, false},
        InputCase{"Rf64Piped", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::Pipe, false},
        InputCase{"SdsPiped", SF_FORMAT_SDS | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::Pipe, false},
        InputCase{"GsmWavPiped", SF_FORMAT_WAV | SF_FORMAT_GSM610, Rate, 1, RunSetup::Input::Pipe, true},
        InputCase{"Mp3Piped", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, RunSetup::Input::Pipe, true},
        InputCase{"FlacRedirected", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::File, false},
        InputCase{"NativeWavRedirected", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Rate, 1, RunSetup::Input::File, false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// An empty stream is empty, as an empty file is, from a pipe and from a FIFO
// by name.
TEST_F(ScanInput, EmptyPipeIsEmptyAsAnEmptyFileIs) {
    scan_test::WriteBytes(Path("nothing"), "");
    const RunResult file = Scan({Path("nothing").string()});
    EXPECT_EQ(file.exitCode, 2);
    EXPECT_EQ(file.err, "vadorir-scan: " + Path("nothing").string() + ": is empty, not an audio file\n");

    const RunResult r = Scan({"-"}, From(RunSetup::Input::Pipe, Path("nothing")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vadorir-scan: standard input: is empty, not an audio file\n");

    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    std::thread writer([this] { std::ofstream(Path("fifo"), std::ios::binary).close(); });
    const RunResult fifo = Scan({Path("fifo").string()});
    writer.join();
    EXPECT_EQ(fifo.exitCode, 2);
    EXPECT_EQ(fifo.out, "");
    EXPECT_EQ(fifo.err, "vadorir-scan: " + Path("fifo").string() + ": is empty, not an audio file\n");
}

// ---------------------------------------------------------------------------
// --time.

TEST_F(ScanInput, TimeColumnGivesEachBlocksStartAndLeavesTheRestAsItIs) {
    // Longer than one batch the program measures at a time.
    std::vector<double> signal;
    while (signal.size() < 1100 * Block) {
        const auto part = Strings(Rate);
        signal.insert(signal.end(), part.begin(), part.end());
    }
    const scan_test::Samples samples = scan_test::ToSamples(signal);
    scan_test::WriteNativeWav(Path("long.wav"), samples);

    const RunResult plain = Scan({"--auto", "--string=5", Path("long.wav").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // Without --time the output is that of the measurement itself, byte for byte.
    std::string expected = scan::HeaderLine(false) + "\n";
    for (const auto& row : scan::ScanSamples(samples, {5, true, 7})) expected += scan::RowLine(row, false) + "\n";
    EXPECT_TRUE(plain.out == expected) << "the lines without --time differ";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--time", "--auto", "--string=5", Path("long.wav").string()},
          std::vector<std::string>{"--auto", Path("long.wav").string(), "--string=5", "--time"}}) {
        const RunResult timed = Scan(args);
        ASSERT_EQ(timed.exitCode, 0) << timed.err;
        EXPECT_EQ(timed.err, "");
        const auto lines = Lines(timed.out);
        const auto plainLines = Lines(plain.out);
        ASSERT_EQ(lines.size(), plainLines.size());
        ASSERT_GT(lines.size(), 1025u);
        EXPECT_EQ(lines[0], "time\t" + plainLines[0]);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::size_t tab = lines[i].find('\t');
            ASSERT_NE(tab, std::string::npos) << lines[i];
            char want[48];
            std::snprintf(want, sizeof want, "%.6Lf", static_cast<long double>(i - 1) * 2048.0L / 22050.0L);
            ASSERT_EQ(lines[i].substr(0, tab), want) << "line " << i;
            ASSERT_EQ(lines[i].substr(tab + 1), plainLines[i]) << "line " << i;
        }
    }
}

TEST_F(ScanInput, TimeColumnComesBeforeTheResponses) {
    scan_test::WriteNativeWav(Path("two.wav"), scan_test::ToSamples(scan_test::Tone(110.0, Rate, 2 * Block, 0.4)));
    const RunResult r = Scan({"--responses", "--time", Path("two.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Split(lines[0]).size(), 38u);
    EXPECT_EQ(lines[0].substr(0, 11), "time\tblock\t");
    EXPECT_EQ(lines[2].substr(0, 11), "0.092880\t1\t");
    EXPECT_EQ(Split(lines[2]).size(), 38u);
}

// ---------------------------------------------------------------------------
// Standard output that takes nothing: one line, exit 2, for the rows as for
// --help and --version.

TEST_F(ScanInput, OutputThatCannotBeWrittenIsOneLineAndExitTwo) {
    scan_test::WriteNativeWav(Path("take.wav"), scan_test::ToSamples(Strings(Rate)));
    for (const auto output : {RunSetup::Output::Full, RunSetup::Output::Closed}) {
        RunSetup setup;
        setup.output = output;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{Path("take.wav").string()}, std::vector<std::string>{"--help"},
              std::vector<std::string>{"--version"}}) {
            const RunResult r = Scan(args, setup);
            EXPECT_EQ(r.exitCode, 2) << args[0];
            EXPECT_EQ(r.err, "vadorir-scan: standard output: write failed\n") << args[0];
        }
    }
}

// ---------------------------------------------------------------------------
// --version.

TEST_F(ScanInput, VersionIsTheProjectsOnStandardOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--auto", "--version", "missing.wav"}}) {
        const RunResult r = Scan(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, std::string("vadorir-scan ") + VADORIR_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
