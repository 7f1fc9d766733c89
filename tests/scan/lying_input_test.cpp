// Input that lies about itself: files cut short, headers that claim more
// audio than the file holds, a file cut while it is read, and the same bytes
// through a pipe. The scan prints the rows of the audio that is there and
// then names the block where it ends, from a file and from a pipe alike.
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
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

constexpr std::size_t Block = scan::BlockSamples;
constexpr int Rate = 22050;

class LyingInput : public ::testing::Test {
protected:
    RunResult Scan(const std::vector<std::string>& args, const RunSetup& setup = {}) {
        return scan_test::Run(VADORIR_SCAN_EXE, args, dir_.path(), setup);
    }
    RunResult ScanPiped(const std::vector<std::string>& args, const fs::path& file) {
        RunSetup setup;
        setup.input = RunSetup::Input::Pipe;
        setup.inputFile = file;
        return Scan(args, setup);
    }
    fs::path Path(const std::string& name) const { return dir_ / name; }

    scan_test::ScratchDir dir_;
};

// Four seconds of two plucked strings.
std::vector<double> Strings(int rate) {
    const auto twoSeconds = static_cast<std::size_t>(2 * rate);
    return scan_test::Concat(
        {scan_test::Pluck(110.0, rate, twoSeconds, 0.5), scan_test::Pluck(146.83, rate, twoSeconds, 0.5)});
}

std::int64_t FramesOf(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    return info.frames;
}

void PutLE32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The line that ends a run whose audio stops short of its header's length.
struct Shortfall {
    std::int64_t block = -1;
    std::int64_t read = -1;
    std::int64_t promised = -1;
};

std::optional<Shortfall> ParseShortfall(const std::string& line, const std::string& name) {
    const std::string prefix = "vadorir-scan: " + name + ": block ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    Shortfall s;
    long long block = 0, read = 0, promised = 0;
    int end = 0;
    if (std::sscanf(line.c_str() + prefix.size(),
                    "%lld: the audio ends after %lld of the %lld frames its header gives%n", &block, &read, &promised,
                    &end) != 3 ||
        prefix.size() + static_cast<std::size_t>(end) != line.size())
        return std::nullopt;
    s.block = block;
    s.read = read;
    s.promised = promised;
    return s;
}

// ---------------------------------------------------------------------------
// A table of damaged and lying inputs, each read by name and from a pipe.

struct LieCase {
    const char* name;
    int format;
    int rate;
    enum Damage { None, Cut, ClaimData } damage;
    std::size_t keep;     // bytes kept (Cut, ClaimData), or Half, or All
    std::uint32_t claim;  // the data chunk's size written into the header (ClaimData)
    enum Outcome { Whole, Short, FailsAsByName } outcome;
    // Short: the frames the line must give as promised; 0 for the whole
    // file's own count, otherwise at least this many.
    std::int64_t promised;
};

constexpr std::size_t Half = 0;
constexpr std::size_t All = SIZE_MAX;

void PrintTo(const LieCase& c, std::ostream* os) { *os << c.name; }

class Lies : public LyingInput, public ::testing::WithParamInterface<LieCase> {};

TEST_P(Lies, EndWithTheBlockWhereTheAudioStopsOrGiveTheRowsOfTheFile) {
    const LieCase& c = GetParam();
    const fs::path whole = Path("whole");
    scan_test::WriteAudio(whole, c.format, c.rate, 1, Strings(c.rate));
    const RunResult good = Scan({"--responses", whole.string()});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const auto goodLines = Lines(good.out);
    ASSERT_GT(goodLines.size(), 40u);

    std::string bytes = scan_test::ReadBytes(whole);
    if (c.damage != LieCase::None && c.keep != All) bytes.resize(c.keep == Half ? bytes.size() / 2 : c.keep);
    if (c.damage == LieCase::ClaimData) {
        const std::size_t data = bytes.find("data");
        ASSERT_NE(data, std::string::npos);
        PutLE32(bytes, data + 4, c.claim);
    }
    const fs::path file = Path("lying");
    scan_test::WriteBytes(file, bytes);

    const RunResult byName = Scan({"--responses", file.string()});
    const RunResult piped = ScanPiped({"--responses", "-"}, file);

    // The same bytes give the same lines, whichever way they come.
    EXPECT_EQ(piped.exitCode, byName.exitCode);
    EXPECT_TRUE(piped.out == byName.out) << "the rows from the pipe differ from those of the file";
    const auto nameErr = Lines(byName.err);
    const auto pipeErr = Lines(piped.err);
    ASSERT_EQ(pipeErr.size(), nameErr.size()) << piped.err << byName.err;
    const std::string namePrefix = "vadorir-scan: " + file.string() + ": ";
    for (std::size_t i = 0; i < nameErr.size(); ++i) {
        ASSERT_EQ(nameErr[i].rfind(namePrefix, 0), 0u) << nameErr[i];
        EXPECT_EQ(pipeErr[i], "vadorir-scan: standard input: " + nameErr[i].substr(namePrefix.size()));
    }

    const auto lines = Lines(byName.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], goodLines[0]);
    // Whatever the ending, the rows are those of the audio the file holds.
    ASSERT_LE(lines.size(), goodLines.size());
    for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(lines[i], goodLines[i]) << "row " << i - 1;

    switch (c.outcome) {
    case LieCase::Whole:
        EXPECT_EQ(byName.exitCode, 0) << byName.err;
        EXPECT_TRUE(byName.out == good.out) << "rows missing";
        break;
    case LieCase::FailsAsByName:
        EXPECT_EQ(byName.exitCode, 2);
        ASSERT_FALSE(nameErr.empty());
        EXPECT_NE(nameErr.back().find(": block " + std::to_string(lines.size() - 1) + ": "), std::string::npos)
            << nameErr.back();
        break;
    case LieCase::Short: {
        EXPECT_EQ(byName.exitCode, 2);
        ASSERT_FALSE(nameErr.empty());
        const auto shortfall = ParseShortfall(nameErr.back(), file.string());
        ASSERT_TRUE(shortfall) << nameErr.back();
        EXPECT_EQ(shortfall->block, static_cast<std::int64_t>(lines.size()) - 1) << "not where the rows end";
        EXPECT_EQ(shortfall->block, shortfall->read / static_cast<std::int64_t>(Block))
            << "the rows are not those of the frames read";
        EXPECT_LT(shortfall->read, shortfall->promised);
        if (c.promised == 0) {
            EXPECT_EQ(shortfall->promised, FramesOf(whole));
        } else {
            EXPECT_GE(shortfall->promised, c.promised);
        }
        break;
    }
    }
}

constexpr int Wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int Ima = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
constexpr int MsAdpcm = SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM;
constexpr int Gsm = SF_FORMAT_WAV | SF_FORMAT_GSM610;
constexpr std::uint32_t TwoPointNineGB = 2'900'000'000u;

INSTANTIATE_TEST_SUITE_P(
    Table, Lies,
    ::testing::Values(
        LieCase{"ImaAdpcmCutTo4000Bytes", Ima, Rate, LieCase::Cut, 4000, 0, LieCase::Short, 0},
        LieCase{"MsAdpcmCutTo4000Bytes", MsAdpcm, Rate, LieCase::Cut, 4000, 0, LieCase::Short, 0},
        LieCase{"GsmCutTo4000Bytes", Gsm, Rate, LieCase::Cut, 4000, 0, LieCase::Short, 0},
        LieCase{"Wav16CutTo4000Bytes", Wav16, Rate, LieCase::Cut, 4000, 0, LieCase::Short, 0},
        LieCase{"Wav16CutToHalf", Wav16, Rate, LieCase::Cut, Half, 0, LieCase::Short, 0},
        LieCase{"AiffCutToHalf", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, Rate, LieCase::Cut, Half, 0, LieCase::Short, 0},
        LieCase{"AuCutToHalf", SF_FORMAT_AU | SF_FORMAT_PCM_16, Rate, LieCase::Cut, Half, 0, LieCase::Short, 0},
        LieCase{"ImaAdpcmCutToHalf", Ima, Rate, LieCase::Cut, Half, 0, LieCase::Short, 0},
        // 2.6 KB that claim 2.9 GB.
        LieCase{"Wav16DataLongerThanTheFile", Wav16, Rate, LieCase::ClaimData, 2600, TwoPointNineGB, LieCase::Short,
                TwoPointNineGB / 2},
        LieCase{"ImaAdpcmDataLongerThanTheFile", Ima, Rate, LieCase::ClaimData, 2600, TwoPointNineGB, LieCase::Short,
                1'000'000'000},
        // The placeholders of writers that stream a WAV (ffmpeg, sox) give no
        // length: the file is read to its end.
        LieCase{"WavOfUnknownLengthFfmpeg", Wav16, Rate, LieCase::ClaimData, All, 0xFFFFFFFFu, LieCase::Whole, 0},
        LieCase{"WavOfUnknownLengthSox", Ima, Rate, LieCase::ClaimData, All, 0x7FFFF000u, LieCase::Whole, 0},
        LieCase{"FlacCutToHalf", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Rate, LieCase::Cut, Half, 0, LieCase::FailsAsByName,
                0},
        // Whole files that a pipe once could not carry, or carried wrongly.
        LieCase{"GsmWhole", Gsm, Rate, LieCase::None, 0, 0, LieCase::Whole, 0},
        LieCase{"ImaAdpcmWhole", Ima, Rate, LieCase::None, 0, 0, LieCase::Whole, 0},
        LieCase{"Mp3Whole", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, LieCase::None, 0, 0, LieCase::Whole, 0},
        LieCase{"FlacWhole", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Rate, LieCase::None, 0, 0, LieCase::Whole, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// A file cut while the scan reads it: the rows of the blocks still there, then
// the line. The scan is held after its first batch of rows by its standard
// output, a pipe that is not read until the file has been cut.

TEST_F(LyingInput, FileCutWhileItIsReadEndsWhereTheAudioStops) {
    constexpr std::size_t Blocks = 3000;
    constexpr std::size_t Kept = 1500;  // beyond the first batch the scan reads
    scan_test::Samples samples;
    const auto part = scan_test::ToSamples(Strings(Rate));
    while (samples.size() < Blocks * Block) samples.insert(samples.end(), part.begin(), part.end());
    samples.resize(Blocks * Block);
    const fs::path file = Path("growing.wav");
    scan_test::WriteNativeWav(file, samples);
    const std::uintmax_t keptFrames = Kept * Block + 100;

    RunSetup setup;
    bool cutWhileRunning = false;
    setup.whileRunning = [&](pid_t, int, int out) {
        // The first rows show that the file is open and being read.
        pollfd watch{out, POLLIN, 0};
        if (::poll(&watch, 1, 60'000) != 1) return;
        fs::resize_file(file, 44 + 2 * keptFrames);
        cutWhileRunning = true;
    };
    const RunResult r = Scan({"--responses", file.string()}, setup);
    ASSERT_TRUE(cutWhileRunning) << "no row within a minute";

    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "vadorir-scan: " + file.string() + ": block " + std::to_string(Kept) + ": the audio ends after " +
                         std::to_string(keptFrames) + " of the " + std::to_string(Blocks * Block) +
                         " frames its header gives\n");
    std::string expected = scan::HeaderLine(true) + "\n";
    for (const auto& row : scan::ScanSamples(std::span(samples).first(Kept * Block), {0, false, 7}))
        expected += scan::RowLine(row, true) + "\n";
    EXPECT_TRUE(r.out == expected) << "the rows are not those of the blocks before the cut";
}

// ---------------------------------------------------------------------------
// A pipe in an encoding that is copied whole before it is read is held up to
// a bound; a longer one is refused before a row, with one line that says
// what a pipe carries as it comes.

TEST_F(LyingInput, PipeCopiedWholeLongerThanTheBoundIsRefusedWithOneLine) {
    // The header of a GSM 6.10 WAV, then a gibibyte and a little more, as a
    // sparse file.
    scan_test::WriteAudio(Path("gsm.wav"), Gsm, Rate, 1, Strings(Rate));
    std::string bytes = scan_test::ReadBytes(Path("gsm.wav"));
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    bytes.resize(data + 8);
    PutLE32(bytes, data + 4, 0xFFFFFFF0u);
    scan_test::WriteBytes(Path("long.wav"), bytes);
    fs::resize_file(Path("long.wav"), (std::uintmax_t{1} << 30) + 1000);
    const RunResult r = ScanPiped({"-"}, Path("long.wav"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vadorir-scan: standard input: more than 1 GiB from a pipe in an encoding vadorir-scan copies whole "
              "before reading it (a pipe carries PCM, float, A-law and u-law WAV, RF64, W64, AU or AIFF and Ogg as "
              "they come); give the file by name\n");
}

// One read as it comes has no such bound: a PCM WAV past it gives every row.
// At 1,536,000 Hz a gibibyte converts to a few thousand blocks.
TEST_F(LyingInput, PipeReadAsItComesGoesPastTheBoundToItsEnd) {
    constexpr int Fast = 1536000;
    constexpr std::uint64_t Frames = (std::uint64_t{1} << 29) + 1000;
    scan_test::WriteLongWav(Path("long.wav"), Fast, Frames, {});
    const RunResult r = ScanPiped({"-"}, Path("long.wav"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "vadorir-scan: standard input: 1536000 Hz, 1 channel, 16-bit PCM, converted to 22050 Hz mono "
              "16-bit\n");
    const std::int64_t samples = (2 * static_cast<std::int64_t>(Frames) * 22050 + Fast) / (2 * Fast);
    EXPECT_EQ(static_cast<std::int64_t>(Lines(r.out).size()) - 1, samples / static_cast<std::int64_t>(Block));
}

// ---------------------------------------------------------------------------
// Standard error stays the user's while the audio libraries run, so that what
// is written to it directly (a sanitizer's report) is seen. Caught while the
// scan waits for the rest of a pipe inside its open.

TEST_F(LyingInput, StandardErrorIsTheUsersWhileTheFileOpens) {
    scan_test::WriteNativeWav(Path("take.wav"), scan_test::ToSamples(Strings(Rate)));
    const RunResult byName = Scan({Path("take.wav").string()});
    ASSERT_EQ(byName.exitCode, 0) << byName.err;

    const std::string bytes = scan_test::ReadBytes(Path("take.wav"));
    const std::string head = bytes.substr(0, 1000);
    scan_test::WriteBytes(Path("rest"), bytes.substr(head.size()));

    RunSetup setup;
    setup.input = RunSetup::Input::Pipe;
    setup.inputFile = Path("rest");
    std::string errorTarget;
    setup.whileRunning = [&](pid_t pid, int in, int) {
        if (::write(in, head.data(), head.size()) != static_cast<ssize_t>(head.size())) return;
        // Until the scan has taken every byte and waits for more.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int pending = 1;
        while (::ioctl(in, FIONREAD, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (pending != 0) return;
        std::error_code ec;
        errorTarget = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", ec).string();
    };
    const RunResult r = Scan({"-"}, setup);
    ASSERT_FALSE(errorTarget.empty()) << "the scan did not take the start of the pipe";
    EXPECT_NE(errorTarget, "/dev/null");
    EXPECT_EQ(fs::path(errorTarget), fs::canonical(dir_ / "run.stderr"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == byName.out) << "the rows differ from those of the file";
    EXPECT_EQ(r.err, "");
}

}  // namespace
