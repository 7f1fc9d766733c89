// Streams: every format by name and from a pipe, whole and cut; the lengths
// recorders leave for a stream of unknown length; a stream fed as it is
// recorded, whose rows come before it ends; headerless input (--raw) and
// endless devices; names with control characters.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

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

class Streams : public ::testing::Test {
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

// Four seconds of two plucked strings on every channel.
std::vector<double> Strings(int rate, int channels) {
    const auto twoSeconds = 2 * static_cast<std::size_t>(rate);
    const auto one = scan_test::Concat(
        {scan_test::Pluck(110.0, rate, twoSeconds, 0.5), scan_test::Pluck(146.83, rate, twoSeconds, 0.5)});
    return scan_test::Interleave(std::vector<std::vector<double>>(static_cast<std::size_t>(channels), one));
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
void PutBE32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// "vadorir-scan: NAME: block B: the audio ends after R of the P frames its
// header gives": B, R and P.
struct Shortfall {
    long long block = -1, read = -1, promised = -1;
};
std::optional<Shortfall> ParseShortfall(const std::string& line, const std::string& name) {
    const std::string prefix = "vadorir-scan: " + name + ": block ";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    Shortfall s;
    int end = 0;
    if (std::sscanf(line.c_str() + prefix.size(),
                    "%lld: the audio ends after %lld of the %lld frames its header gives%n", &s.block, &s.read,
                    &s.promised, &end) != 3 ||
        prefix.size() + static_cast<std::size_t>(end) != line.size())
        return std::nullopt;
    return s;
}

// The same bytes by name and from a pipe: the same exit status, rows and
// messages (the pipe's naming standard input).
void ExpectSameBothWays(const RunResult& byName, const RunResult& piped, const fs::path& file) {
    EXPECT_EQ(piped.exitCode, byName.exitCode);
    EXPECT_TRUE(piped.out == byName.out) << "the rows from the pipe differ from those of the file";
    const auto nameErr = Lines(byName.err);
    const auto pipeErr = Lines(piped.err);
    ASSERT_EQ(pipeErr.size(), nameErr.size()) << piped.err << byName.err;
    const std::string prefix = "vadorir-scan: " + file.string() + ": ";
    for (std::size_t i = 0; i < nameErr.size(); ++i) {
        ASSERT_EQ(nameErr[i].rfind(prefix, 0), 0u) << nameErr[i];
        EXPECT_EQ(pipeErr[i], "vadorir-scan: standard input: " + nameErr[i].substr(prefix.size()));
    }
}

// ---------------------------------------------------------------------------
// Formats, whole and cut in half, by name and from a pipe.

struct FormatCase {
    const char* name;
    int format;
    int rate;
    int channels;
    // What a cut file gives: the usual line for a header's length; FLAC's
    // decoder's own failure; no length to check (the rows of what is there).
    enum Cut { Short, DecoderFails, NoLength } cut;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Formats : public Streams, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, GiveTheSameLinesByNameAndFromAPipeWholeAndCut) {
    const FormatCase& c = GetParam();
    const fs::path whole = Path("whole");
    scan_test::WriteAudio(whole, c.format, c.rate, c.channels, Strings(c.rate, c.channels));
    const RunResult good = Scan({"--auto", whole.string()});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    const auto goodLines = Lines(good.out);
    ASSERT_GT(goodLines.size(), 20u);
    ExpectSameBothWays(good, ScanPiped({"--auto", "-"}, whole), whole);

    std::string bytes = scan_test::ReadBytes(whole);
    bytes.resize(bytes.size() / 2);
    const fs::path cut = Path("cut");
    scan_test::WriteBytes(cut, bytes);
    const RunResult byName = Scan({"--auto", cut.string()});
    ExpectSameBothWays(byName, ScanPiped({"--auto", "-"}, cut), cut);

    // The rows of the audio that is there, about half of them.
    const auto lines = Lines(byName.out);
    ASSERT_FALSE(lines.empty());
    ASSERT_LT(lines.size(), goodLines.size() * 3 / 4);
    ASSERT_GT(lines.size(), goodLines.size() / 4);
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], goodLines[i]) << "line " << i;
    const auto err = Lines(byName.err);
    switch (c.cut) {
    case FormatCase::Short: {
        EXPECT_EQ(byName.exitCode, 2);
        ASSERT_FALSE(err.empty());
        const auto shortfall = ParseShortfall(err.back(), cut.string());
        ASSERT_TRUE(shortfall) << err.back();
        EXPECT_EQ(shortfall->block, static_cast<long long>(lines.size()) - 1) << "not where the rows end";
        EXPECT_LT(shortfall->read, shortfall->promised);
        EXPECT_EQ(shortfall->promised, FramesOf(whole));
        break;
    }
    case FormatCase::DecoderFails:
        EXPECT_EQ(byName.exitCode, 2);
        ASSERT_FALSE(err.empty());
        EXPECT_NE(err.back().find(": block " + std::to_string(lines.size() - 1) + ": read failed: "), std::string::npos)
            << err.back();
        break;
    case FormatCase::NoLength:
        EXPECT_EQ(byName.exitCode, 0) << byName.err;
        break;
    }
}

constexpr int Pcm16 = SF_FORMAT_PCM_16;

INSTANTIATE_TEST_SUITE_P(
    Table, Formats,
    ::testing::Values(FormatCase{"Wav16", SF_FORMAT_WAV | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"WavFloatStereo44100", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, FormatCase::Short},
                      FormatCase{"WavUlaw8000", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000, 1, FormatCase::Short},
                      FormatCase{"Wavex24Stereo48000", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 2, FormatCase::Short},
                      FormatCase{"Rf64", SF_FORMAT_RF64 | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"W64", SF_FORMAT_W64 | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"W64DoubleStereo", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 44100, 2, FormatCase::Short},
                      FormatCase{"Au", SF_FORMAT_AU | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"AuAlaw", SF_FORMAT_AU | SF_FORMAT_ALAW, 16000, 1, FormatCase::Short},
                      FormatCase{"Aiff", SF_FORMAT_AIFF | Pcm16, 44100, 1, FormatCase::Short},
                      FormatCase{"Aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 22050, 1, FormatCase::Short},
                      FormatCase{"Svx", SF_FORMAT_SVX | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"Nist", SF_FORMAT_NIST | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"NistStereo24", SF_FORMAT_NIST | SF_FORMAT_PCM_24, 32000, 2, FormatCase::Short},
                      FormatCase{"Voc", SF_FORMAT_VOC | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"Mat5", SF_FORMAT_MAT5 | Pcm16, 22050, 1, FormatCase::Short},
                      FormatCase{"Mat5DoubleStereo", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 44100, 2, FormatCase::Short},
                      FormatCase{"Wve", SF_FORMAT_WVE | SF_FORMAT_ALAW, 8000, 1, FormatCase::Short},
                      FormatCase{"Ircam", SF_FORMAT_IRCAM | Pcm16, 22050, 1, FormatCase::NoLength},
                      FormatCase{"Paf", SF_FORMAT_PAF | Pcm16, 22050, 1, FormatCase::NoLength},
                      FormatCase{"Flac", SF_FORMAT_FLAC | Pcm16, 44100, 2, FormatCase::DecoderFails}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Ogg Vorbis and Opus, whole: the same lines both ways.
TEST_F(Streams, OggGivesTheSameLinesByNameAndFromAPipe) {
    for (const auto& [format, rate] :
         {std::pair{SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100}, std::pair{SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}}) {
        const fs::path file = Path("take.ogg");
        scan_test::WriteAudio(file, format, rate, 2, Strings(rate, 2));
        const RunResult byName = Scan({file.string()});
        ASSERT_EQ(byName.exitCode, 0) << byName.err;
        ASSERT_GT(Lines(byName.out).size(), 40u);
        ExpectSameBothWays(byName, ScanPiped({"-"}, file), file);
    }
}

// ---------------------------------------------------------------------------
// The lengths recorders write into a header when they cannot know it: the
// stream goes on until it ends, and ends with exit 0 and every block.

struct PlaceholderCase {
    const char* name;
    int format;
    // Writes the placeholder into the header of the whole file's bytes.
    void (*put)(std::string& bytes);
};

void PrintTo(const PlaceholderCase& c, std::ostream* os) { *os << c.name; }

void WavData(std::string& bytes, std::uint32_t size) {
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    PutLE32(bytes, 4, size == 0xFFFFFFFFu ? size : size + 36);
    PutLE32(bytes, data + 4, size);
}

class Placeholders : public Streams, public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(Placeholders, MeanUntilTheStreamEnds) {
    const PlaceholderCase& c = GetParam();
    const fs::path whole = Path("whole");
    scan_test::WriteAudio(whole, c.format, 22050, 1, Strings(22050, 1));
    const RunResult good = Scan({whole.string()});
    ASSERT_EQ(good.exitCode, 0) << good.err;
    ASSERT_GT(Lines(good.out).size(), 40u);

    std::string bytes = scan_test::ReadBytes(whole);
    c.put(bytes);
    const fs::path file = Path("recorded");
    scan_test::WriteBytes(file, bytes);
    for (const RunResult& r : {Scan({file.string()}), ScanPiped({"-"}, file)}) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out == good.out) << "rows missing";
        EXPECT_EQ(r.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Placeholders,
    ::testing::Values(
        PlaceholderCase{"WavFfmpeg", SF_FORMAT_WAV | Pcm16, [](std::string& b) { WavData(b, 0xFFFFFFFFu); }},
        PlaceholderCase{"WavArecord", SF_FORMAT_WAV | Pcm16, [](std::string& b) { WavData(b, 0x80000000u); }},
        PlaceholderCase{"Wav7FFFFFFF", SF_FORMAT_WAV | Pcm16, [](std::string& b) { WavData(b, 0x7FFFFFFFu); }},
        PlaceholderCase{"WavSox", SF_FORMAT_WAV | Pcm16, [](std::string& b) { WavData(b, 0x7FFFF000u); }},
        PlaceholderCase{"AiffSox", SF_FORMAT_AIFF | Pcm16,
                        [](std::string& b) {
                            // sox's: the form and the sound chunk 0x7F000000 bytes long and more, the
                            // frames those bytes hold.
                            const std::size_t comm = b.find("COMM");
                            const std::size_t ssnd = b.find("SSND");
                            ASSERT_NE(comm, std::string::npos);
                            ASSERT_NE(ssnd, std::string::npos);
                            PutBE32(b, 4, 0x7F000000u + static_cast<std::uint32_t>(ssnd));
                            PutBE32(b, comm + 10, 0x3F800000u);
                            PutBE32(b, ssnd + 4, 0x7F000008u);
                        }},
        PlaceholderCase{"AuUnknownSize", SF_FORMAT_AU | Pcm16, [](std::string& b) { PutBE32(b, 8, 0xFFFFFFFFu); }}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// A stream fed as it is recorded: the first rows come while the writer has
// not finished, and the whole gives the lines of the file.

struct LiveCase {
    const char* name;
    int format;
    int rate;
    void (*put)(std::string& bytes);  // a placeholder length, or none
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class Live : public Streams, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(Live, FirstRowsComeBeforeTheWriterHasFinished) {
    const LiveCase& c = GetParam();
    // Thirty seconds: far more than the scan may read ahead of its rows.
    std::vector<double> signal;
    while (signal.size() < 30 * static_cast<std::size_t>(c.rate)) {
        const auto part = Strings(c.rate, 1);
        signal.insert(signal.end(), part.begin(), part.end());
    }
    const fs::path whole = Path("whole");
    scan_test::WriteAudio(whole, c.format, c.rate, 1, signal);
    const RunResult byName = Scan({whole.string()});
    ASSERT_EQ(byName.exitCode, 0) << byName.err;

    std::string bytes = scan_test::ReadBytes(whole);
    if (c.put) c.put(bytes);
    const std::string first = bytes.substr(0, bytes.size() / 4);
    scan_test::WriteBytes(Path("rest"), bytes.substr(first.size()));

    RunSetup setup;
    setup.input = RunSetup::Input::Pipe;
    setup.inputFile = Path("rest");
    std::string early;
    setup.whileRunning = [&](pid_t, int in, int out) {
        if (::write(in, first.data(), first.size()) != static_cast<ssize_t>(first.size())) return;
        // Until the header and a row have come, for a minute at most; the
        // rest of the stream is still to be written.
        for (int waits = 0; waits < 600 && Lines(early).size() < 2; ++waits) {
            pollfd watch{out, POLLIN, 0};
            if (::poll(&watch, 1, 100) != 1) continue;
            char piece[65536];
            const ssize_t n = ::read(out, piece, sizeof piece);
            if (n <= 0) return;
            early.append(piece, static_cast<std::size_t>(n));
        }
    };
    const RunResult r = Scan({"-"}, setup);
    ASSERT_GE(Lines(early).size(), 2u) << "no row before the writer finished";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(early + r.out == byName.out) << "the lines differ from those of the file";
}

INSTANTIATE_TEST_SUITE_P(Table, Live,
                         ::testing::Values(LiveCase{"WavOfUnknownLength", SF_FORMAT_WAV | Pcm16, 22050,
                                                    [](std::string& b) { WavData(b, 0x80000000u); }},
                                           LiveCase{"WavOfKnownLength", SF_FORMAT_WAV | Pcm16, 22050, nullptr},
                                           LiveCase{"AiffFloat44100", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 44100, nullptr},
                                           LiveCase{"W64", SF_FORMAT_W64 | Pcm16, 22050, nullptr},
                                           LiveCase{"AuOfUnknownLength", SF_FORMAT_AU | Pcm16, 22050,
                                                    [](std::string& b) { PutBE32(b, 8, 0xFFFFFFFFu); }},
                                           LiveCase{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, nullptr}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// --raw: headerless 16-bit PCM, by name and from a pipe.

TEST_F(Streams, RawReadsAsTheSameAudioWithAHeader) {
    for (const auto& [rate, channels] : {std::pair{22050, 1}, std::pair{44100, 2}}) {
        const fs::path wav = Path("take.wav");
        scan_test::WriteAudio(wav, SF_FORMAT_WAV | Pcm16, rate, channels, Strings(rate, channels));
        const RunResult withHeader = Scan({"--auto", wav.string()});
        ASSERT_EQ(withHeader.exitCode, 0) << withHeader.err;
        ASSERT_GT(Lines(withHeader.out).size(), 40u);

        const fs::path raw = Path("take.raw");
        scan_test::WriteAudio(raw, SF_FORMAT_RAW | Pcm16 | SF_ENDIAN_LITTLE, rate, channels, Strings(rate, channels));
        const std::string option = "--raw=" + std::to_string(rate) + "," + std::to_string(channels);
        const RunResult byName = Scan({"--auto", option, raw.string()});
        EXPECT_EQ(byName.exitCode, 0) << byName.err;
        EXPECT_TRUE(byName.out == withHeader.out) << rate << " Hz: the lines differ from those of the WAV";
        ExpectSameBothWays(byName, ScanPiped({"--auto", option, "-"}, raw), raw);
    }
}

// An endless device by name is read as it comes: rows arrive, and the scan
// runs until it is stopped.
TEST_F(Streams, EndlessDeviceByNameGivesRowsAsItIsRead) {
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    RunSetup setup;
    std::string early;
    setup.whileRunning = [&](pid_t pid, int, int out) {
        for (int waits = 0; waits < 600 && Lines(early).size() < 100; ++waits) {
            pollfd watch{out, POLLIN, 0};
            if (::poll(&watch, 1, 100) != 1) continue;
            char piece[65536];
            const ssize_t n = ::read(out, piece, sizeof piece);
            if (n <= 0) break;
            early.append(piece, static_cast<std::size_t>(n));
        }
        ::kill(pid, SIGTERM);
    };
    const RunResult r = Scan({"--raw", "44100,2", "/dev/zero"}, setup);
    const auto lines = Lines(early);
    ASSERT_GE(lines.size(), 100u) << r.err;
    EXPECT_EQ(lines[0], scan::HeaderLine(false));
    EXPECT_EQ(lines[1], "0\t0\t0\t-4\t0\t-12\t-\t0\t0");
    EXPECT_EQ(r.exitCode, -1) << "the scan of an endless device ended by itself";
}

// One whose rows cannot be written stops there, with the usual line, instead
// of reading for ever.
TEST_F(Streams, EndlessDeviceWhoseRowsCannotBeWrittenStops) {
    if (!fs::exists("/dev/zero") || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/zero or /dev/full";
    for (const auto output : {RunSetup::Output::Full, RunSetup::Output::Closed}) {
        RunSetup setup;
        setup.output = output;
        const RunResult r = Scan({"--raw", "22050,1", "/dev/zero"}, setup);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "vadorir-scan: standard output: write failed\n");
    }
}

// ---------------------------------------------------------------------------
// A name with control characters is shown with them escaped.

TEST_F(Streams, ControlCharactersInANameAreShownEscaped) {
    const fs::path name = Path("take\x1b[2J\n\x7f\xc2\x9b.wav");
    const std::string shown = Path("take").string() + "\\x1b[2J\\x0a\\x7f\\xc2\\x9b.wav";
    RunResult r = Scan({name.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "vadorir-scan: " + shown + ": No such file or directory\n");

    scan_test::WriteBytes(name, "");
    r = Scan({name.string()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "vadorir-scan: " + shown + ": is empty, not an audio file\n");

    scan_test::WriteAudio(name, SF_FORMAT_WAV | Pcm16, 44100, 1, Strings(44100, 1));
    r = Scan({name.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "vadorir-scan: " + shown + ": 44100 Hz, 1 channel, 16-bit PCM, converted to 22050 Hz mono 16-bit\n");
}

}  // namespace
