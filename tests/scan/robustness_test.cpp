// Files a scan must survive: sample rates far from the capture's, damaged
// files of every format it reads, and too little memory. Whatever happens,
// the program ends with 0 or 2, prints only its header and rows on standard
// output and at most the conversion note and one error line on standard error.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <regex>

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
constexpr std::size_t GiB = std::size_t{1} << 30;

const std::string Header = "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext";

// block item harmonic step peak purple red lamp next, as the man page gives them.
bool IsRow(const std::string& line) {
    static const std::regex row(
        "(0|[1-9][0-9]*)\t[0-5]\t[0-4]\t(-[1-4]|[0-3])\t[0-9][0-9.e+]*\t-?[0-9]+\t(-|-?[0-9]+)\t[01]\t[0-5]");
    return std::regex_match(line, row);
}

// What every run must keep to, whatever its input.
void ExpectCleanStreams(const RunResult& r, const fs::path& file) {
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << "exit " << r.exitCode << "\n" << r.err;
    const auto out = Lines(r.out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i == 0) {
            EXPECT_EQ(out[0], Header);
        } else {
            EXPECT_TRUE(IsRow(out[i])) << "line " << i << ": " << out[i];
        }
        if (::testing::Test::HasFailure()) break;
    }
    const auto err = Lines(r.err);
    EXPECT_LE(err.size(), 2u) << r.err;
    const std::string prefix = "vadorir-scan: " + file.string() + ": ";
    for (const auto& line : err) EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    if (err.size() == 2) {
        EXPECT_NE(err[0].find(", converted to 22050 Hz mono 16-bit"), std::string::npos) << err[0];
        EXPECT_EQ(r.exitCode, 2) << "a second line is an error line";
    }
    if (r.exitCode == 2) {
        EXPECT_FALSE(err.empty()) << "exit 2 without a word";
    }
}

// The blocks a file of `frames` at `rate` holds once converted: libsoxr makes
// frames x 22050 / rate samples, rounded to nearest.
std::int64_t ConvertedBlocks(std::int64_t frames, std::int64_t rate) {
    const std::int64_t samples = (2 * frames * 22050 + rate) / (2 * rate);
    return samples / static_cast<std::int64_t>(Block);
}

// ---------------------------------------------------------------------------
// Sample rates, under an address-space limit of 1 GiB. The low rates are as
// long as it takes to pass 2^31 converted samples.

struct RateCase {
    int rate;
    std::uint64_t frames;
    bool refused;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.rate << " Hz"; }

class SampleRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRates, AreRefusedOrGiveEveryConvertedBlock) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
    const RateCase& c = GetParam();
    if (c.refused) {
        ASSERT_GT(c.frames * 22050 / static_cast<std::uint64_t>(c.rate), std::uint64_t{1} << 31);
    }

    scan_test::ScratchDir dir;
    const fs::path file = dir / "rate.wav";
    // A plucked A string for the first three seconds, then silence.
    const std::size_t toneFrames =
        static_cast<std::size_t>(std::min<std::uint64_t>(c.frames, 3u * static_cast<unsigned>(c.rate)));
    scan_test::WriteLongWav(file, c.rate, c.frames,
                            scan_test::ToSamples(scan_test::Pluck(110.0, c.rate, toneFrames, 0.5)));

    RunSetup setup;
    setup.addressSpace = GiB;
    const RunResult r = scan_test::Run(VADORIR_SCAN_EXE, {"--string", "A2", file.string()}, dir.path(), setup);
    ExpectCleanStreams(r, file);
    if (c.refused) {
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vadorir-scan: " + file.string() + ": " + std::to_string(c.rate) +
                             " Hz is outside the sample rates vadorir-scan converts (1000 to 1536000 Hz)\n");
        return;
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "vadorir-scan: " + file.string() + ": " + std::to_string(c.rate) +
                         " Hz, 1 channel, 16-bit PCM, converted to 22050 Hz mono 16-bit\n");
    const auto lines = Lines(r.out);
    ASSERT_EQ(static_cast<std::int64_t>(lines.size()) - 1,
              ConvertedBlocks(static_cast<std::int64_t>(c.frames), c.rate));
    // The pluck came through the conversion: the A item is in tune on it.
    for (std::size_t i = 3; i <= 20; ++i) {
        const auto f = scan_test::Split(lines[i]);
        EXPECT_EQ(f[3], "0") << lines[i];
        EXPECT_EQ(f[7], "1") << lines[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SampleRates,
                         ::testing::Values(RateCase{1, 100'000, true}, RateCase{2, 200'000, true},
                                           RateCase{10, 1'000'000, true}, RateCase{100, 10'000'000, true},
                                           RateCase{1000, 1'000'003, false}, RateCase{8000, 2'000'001, false},
                                           RateCase{192000, 20'000'011, false}),
                         [](const auto& paramInfo) { return std::to_string(paramInfo.param.rate) + "Hz"; });

// ---------------------------------------------------------------------------
// Damaged files: cut short or with bytes overwritten, in every format the
// program reads. Some make libsndfile print to standard output (SDS) or
// libmpg123 to standard error (MP3); none of it may reach the user.

struct FormatCase {
    const char* name;
    int format;
};

struct Damage {
    const char* name;
    enum Kind { Cut, Scramble } kind;
    std::uint32_t seed;  // the scramble's; for a cut, the percentage kept
    std::size_t from;    // first byte a scramble may touch
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

std::string Damaged(std::string bytes, const Damage& d) {
    if (d.kind == Damage::Cut) return bytes.substr(0, bytes.size() * d.seed / 100);
    std::uint32_t x = d.seed;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // One byte in fifty.
    for (std::size_t n = 0; n < bytes.size() / 50; ++n) {
        const std::size_t at = d.from + next() % (bytes.size() - d.from);
        bytes[at] = static_cast<char>(next() & 0xFF);
    }
    return bytes;
}

class DamagedFiles : public ::testing::TestWithParam<std::tuple<FormatCase, Damage>> {};

TEST_P(DamagedFiles, GiveOnlyRowsAndAtMostOneError) {
    const auto& [format, damage] = GetParam();
    scan_test::ScratchDir dir;
    const fs::path whole = dir / "whole";
    const int rate = 22050;
    scan_test::WriteAudio(whole, format.format, rate, 1,
                          scan_test::Concat({scan_test::Pluck(110.0, rate, 2 * rate, 0.5),
                                             scan_test::Pluck(196.0, rate, 2 * rate, 0.5)}));
    const RunResult good = scan_test::Run(VADORIR_SCAN_EXE, {whole.string()}, dir.path());
    ASSERT_EQ(good.exitCode, 0) << good.err;
    ASSERT_GT(Lines(good.out).size(), 30u);

    const fs::path file = dir / "damaged";
    scan_test::WriteBytes(file, Damaged(scan_test::ReadBytes(whole), damage));
    const RunResult r = scan_test::Run(VADORIR_SCAN_EXE, {"--auto", file.string()}, dir.path());
    ExpectCleanStreams(r, file);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles,
                         ::testing::Combine(::testing::Values(FormatCase{"Wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                                              FormatCase{"Sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16},
                                                              FormatCase{"Aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                                              FormatCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                                              FormatCase{"Ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                                              FormatCase{"Mp3",
                                                                         SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}),
                                            ::testing::Values(Damage{"CutToAThird", Damage::Cut, 33, 0},
                                                              Damage{"CutToNineTenths", Damage::Cut, 90, 0},
                                                              Damage{"ScrambledBody1", Damage::Scramble, 1, 64},
                                                              Damage{"ScrambledBody7", Damage::Scramble, 7, 64},
                                                              Damage{"ScrambledBody13", Damage::Scramble, 13, 64},
                                                              Damage{"ScrambledAll5", Damage::Scramble, 5, 0})),
                         [](const auto& paramInfo) {
                             return std::string(std::get<0>(paramInfo.param).name) + std::get<1>(paramInfo.param).name;
                         });

// ---------------------------------------------------------------------------
// Too little memory: the run either finishes as without a limit or ends with
// one line, never with an abort.

class LittleMemory : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LittleMemory, EndsWithOneLineOrFinishes) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
    scan_test::ScratchDir dir;
    const fs::path file = dir / "take.wav";
    scan_test::WriteAudio(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                          scan_test::Interleave({scan_test::Pluck(110.0, 44100, 3 * 44100, 0.5),
                                                 scan_test::Pluck(110.0, 44100, 3 * 44100, 0.3)}));
    const RunResult free = scan_test::Run(VADORIR_SCAN_EXE, {"--auto", file.string()}, dir.path());
    ASSERT_EQ(free.exitCode, 0) << free.err;

    RunSetup setup;
    setup.addressSpace = GetParam() << 20;
    const RunResult r = scan_test::Run(VADORIR_SCAN_EXE, {"--auto", file.string()}, dir.path(), setup);
    ExpectCleanStreams(r, file);
    if (r.exitCode == 0) {
        EXPECT_TRUE(r.out == free.out) << "the lines differ from those of a run without a limit";
        EXPECT_EQ(r.err, free.err);
    } else {
        const auto err = Lines(r.err);
        ASSERT_FALSE(err.empty());
        const std::string& last = err.back();
        EXPECT_EQ(last.substr(last.size() - std::string(": out of memory").size()), ": out of memory") << last;
        // The lines before the stop are those of the whole run.
        EXPECT_EQ(free.out.rfind(r.out, 0), 0u) << "the lines before the stop differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Megabytes, LittleMemory, ::testing::Values(12, 14, 16, 20, 32, 64),
                         [](const auto& paramInfo) { return std::to_string(paramInfo.param) + "MiB"; });

}  // namespace
