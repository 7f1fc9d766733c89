// Reading files: the conversion of other formats to the capture's 16-bit mono
// at 22,050 Hz, and the errors of files that are not audio.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "measure/fpu.h"
#include "scan_support.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/scan_session.h"

namespace {

// Writes generated sounds to scratch files, opens them with scan::AudioFile and compares what
// comes back with values worked out without the reader: the same pluck made at the capture rate,
// the rounded mean of the channels, or one libsoxr call over the whole signal. ReadAll drains an
// opened file into blocks, and ScanFile hands those blocks to a ScanSession where measurements are
// compared. Open has to succeed before either is used; when it fails it returns an empty result
// and an error text, which the last group of tests checks.
constexpr std::size_t Block = scan::BlockSamples;
using scan_test::Samples;

// Reads until the file reports something other than a block. The check on how reading ended is an
// EXPECT, so after a read error the blocks gathered so far are still returned and the test goes
// on, already marked as failed.
std::vector<Samples> ReadAll(scan::AudioFile& file) {
    std::vector<Samples> blocks;
    std::array<std::int16_t, Block> block{};
    std::string error;
    scan::AudioFile::Next next;
    // The result is kept outside the loop because the check below must tell a normal end from an
    // error. Each block is copied out, as the next read reuses the same buffer.
    while ((next = file.ReadBlock(block, error)) == scan::AudioFile::Next::Block)
        blocks.emplace_back(block.begin(), block.end());
    EXPECT_EQ(next, scan::AudioFile::Next::End) << error;
    return blocks;
}

// Gives one row per block, all measured in file order by a single session.
std::vector<scan::ScanRow> ScanFile(scan::AudioFile& file, const scan::SessionSettings& settings) {
    scan::ScanSession session(settings);
    std::vector<scan::ScanRow> rows;
    for (const Samples& b : ReadAll(file))
        rows.push_back(session.Measure(std::span<const std::int16_t, Block>(b.data(), Block)));
    return rows;
}

struct ConversionCase {
    const char* name;
    int format;
    int rate;
    // Amplitude of each channel; the mono mix is their mean.
    std::vector<double> channelGains;
    // The complete expected note, compared for equality, so any change to its wording has to be
    // made here as well.
    const char* note;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<ConversionCase> {
protected:
    // Runs before each case, so the file's blocks and the reference samples are both measured
    // after the precision has been set.
    void SetUp() override { measure::SetMeasurementPrecision(); }
};

// A plucked A string written in another format reads like the same pluck
// recorded at the capture's own format: same pitch cell, needle and lamp,
// and the level of the channels' mean.
TEST_P(Conversion, MeasuresLikeTheSameSoundAtTheCaptureFormat) {
    const ConversionCase c = GetParam();
    const double seconds = 2.0;
    std::vector<std::vector<double>> channels;
    double mean = 0.0;
    for (double g : c.channelGains) {
        channels.push_back(scan_test::Pluck(110.0, c.rate, static_cast<std::size_t>(seconds * c.rate), g));
        // For gains 0.5 and -0.1 the mean is 0.2, so a mix that took the first channel only (0.5)
        // or ignored the sign (0.3) would show up in the peak.
        mean += g / static_cast<double>(c.channelGains.size());
    }
    scan_test::ScratchDir dir;
    // The name has no extension and serves WAV, FLAC and AIFF alike, so the format has to be found
    // from the contents.
    const auto path = dir / "converted";
    scan_test::WriteAudio(path, c.format, c.rate, static_cast<int>(channels.size()), scan_test::Interleave(channels));

    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->ConversionNote());
    EXPECT_EQ(*file->ConversionNote(), c.note);
    const auto rows = ScanFile(*file, {1, false, 7});

    // The reference is plucked directly at the capture rate with the mean gain, so it never passes
    // through a file or a converter.
    const Samples native = scan_test::ToSamples(
        scan_test::Pluck(110.0, scan::CaptureRate, static_cast<std::size_t>(seconds * scan::CaptureRate), mean));
    const auto expected = scan::ScanSamples(native, {1, false, 7});
    ASSERT_EQ(rows.size(), expected.size());
    // Keeps the loop from passing on too few rows: 2 s at 22,050 Hz is 44,100 samples, which holds
    // 21 whole blocks of 2048.
    ASSERT_GE(rows.size(), 20u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(rows[i].Harmonic, expected[i].Harmonic);
        EXPECT_EQ(rows[i].Step, expected[i].Step);
        // Conversion alters samples slightly, so the peak may differ by 1 % plus 200: an expected
        // 100,000 allows 1,200 either way. The constant part keeps very small peaks from failing
        // on rounding alone.
        EXPECT_NEAR(static_cast<double>(rows[i].Peak), static_cast<double>(expected[i].Peak),
                    0.01 * static_cast<double>(expected[i].Peak) + 200.0);
        EXPECT_NEAR(rows[i].Purple, expected[i].Purple, 1);
        EXPECT_EQ(rows[i].Lamp, expected[i].Lamp);
    }
}

// The rates lie above, at and below the capture's. StereoWav22050 already has the right rate and
// sample width, so its second channel alone is what makes it a conversion with a note.
INSTANTIATE_TEST_SUITE_P(
    Formats, Conversion,
    ::testing::Values(ConversionCase{"StereoWav44100",
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                     44100,
                                     {0.6, 0.2},
                                     "44100 Hz, 2 channels, 16-bit PCM, converted to 22050 Hz mono 16-bit"},
                      ConversionCase{"MonoFloat48000",
                                     SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                     48000,
                                     {0.4},
                                     "48000 Hz, 1 channel, 32-bit float, converted to 22050 Hz mono 16-bit"},
                      ConversionCase{"StereoWav22050",
                                     SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                     22050,
                                     {0.5, -0.1},
                                     "22050 Hz, 2 channels, 16-bit PCM, converted to 22050 Hz mono 16-bit"},
                      ConversionCase{"MonoFlac11025",
                                     SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                                     11025,
                                     {0.4},
                                     "11025 Hz, 1 channel, 24-bit PCM, converted to 22050 Hz mono 16-bit"},
                      ConversionCase{"ThreeChannelAiff",
                                     SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
                                     44100,
                                     {0.3, 0.3, 0.6},
                                     "44100 Hz, 3 channels, 16-bit PCM, converted to 22050 Hz mono 16-bit"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// At the capture rate nothing is resampled: the mean of the channels is only
// rounded to 16 bits, sample for sample.
TEST(ConversionAtCaptureRate, MeanOfChannelsRoundedSampleForSample) {
    const std::size_t n = 2 * Block;
    std::vector<double> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The two gains add up to at most 0.9, so the mean stays within 0.45 and clipping cannot
        // hide a rounding error.
        left[i] = std::sin(0.01 * static_cast<double>(i)) * 0.7;
        right[i] = std::cos(0.03 * static_cast<double>(i)) * 0.2;
    }
    scan_test::ScratchDir dir;
    const auto path = dir / "float.wav";
    // Stored as doubles, the channels come back exactly as computed, and the expected mean can be
    // formed from the same values.
    scan_test::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 22050, 2, scan_test::Interleave({left, right}));
    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    const auto blocks = ReadAll(*file);
    // Has to be fatal, because the loop below indexes both blocks.
    ASSERT_EQ(blocks.size(), 2u);
    for (std::size_t i = 0; i < n; ++i) {
        const double mean = (left[i] + right[i]) / 2.0;
        // At sample 0 the channels are 0 and 0.2, the mean is 0.1, and 3276.8 rounds to 3277.
        // Truncation would give 3276.
        ASSERT_EQ(blocks[i / Block][i % Block], static_cast<std::int16_t>(std::lrint(mean * 32768.0)))
            << "sample " << i;
    }
}

// Blocks are cut from the converted sound, so a 44,100 Hz file of 2 x 3.5
// blocks gives 3 blocks and one of 2 x 2.5 blocks gives 2.
TEST(ConversionLength, PartialConvertedBlockIsDropped) {
    // 14,336 frames become about 7,168 samples and 10,240 become about 5,120. Each count lies 1024
    // samples from a block boundary, so a few samples more or less from the converter cannot
    // change the result, while padding the last block would give 4 and 3.
    for (const auto& [frames, blocks] :
         {std::pair{2 * (3 * Block + 1024), std::size_t{3}}, std::pair{2 * (3 * Block - 1024), std::size_t{2}}}) {
        scan_test::ScratchDir dir;
        const auto path = dir / "len.wav";
        scan_test::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                              scan_test::Tone(440.0, 44100, frames, 0.3));
        std::string error;
        auto file = scan::AudioFile::Open(path.string(), error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(ReadAll(*file).size(), blocks) << frames << " frames";
    }
}

// The converter is fed a few frames at a time and drained before it gets more;
// the samples are those of libsoxr converting the whole file in one call, for
// rates far below and far above the capture's.
class ConversionInPieces : public ::testing::TestWithParam<int> {};

TEST_P(ConversionInPieces, GivesTheSamplesOfOneWholeConversion) {
    const int rate = GetParam();
    const int frames = 3 * rate;
    const auto signal = scan_test::Pluck(196.0, rate, static_cast<std::size_t>(frames), 0.6);
    scan_test::ScratchDir dir;
    const auto path = dir / "take.wav";
    scan_test::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, signal);

    // The file holds floats, so the whole conversion starts from the same values.
    std::vector<double> whole(static_cast<std::size_t>(3.1 * scan::CaptureRate) + 4096);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    // The comparison below is exact, so this quality has to give the same samples as the one the
    // reader uses; changing it on one side only would break the test.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::vector<double> in(signal.begin(), signal.end());
    // Narrowing to float and widening again repeats the loss the samples suffer in the float file.
    // Without it the two conversions would start from slightly different input.
    for (auto& v : in) v = static_cast<float>(v);
    std::size_t used = 0, made = 0;
    // soxr_oneshot returns a null error on success and reports the frames it consumed and
    // produced.
    ASSERT_EQ(soxr_oneshot(rate, scan::CaptureRate, 1, in.data(), in.size(), &used, whole.data(), whole.size(), &made,
                           &io, &quality, nullptr),
              nullptr);
    // All input must be consumed; a whole buffer that was too small would leave some over and cut
    // the reference short.
    ASSERT_EQ(used, in.size());

    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    const auto blocks = ReadAll(*file);
    // Integer division drops the tail just as the reader does: 3 s give about 66,150 samples,
    // hence 32 blocks, and the samples after them are not compared.
    ASSERT_EQ(blocks.size(), made / Block);
    for (std::size_t i = 0; i < blocks.size() * Block; ++i)
        ASSERT_EQ(blocks[i / Block][i % Block], scan::ToSample16(whole[i])) << "sample " << i;
}

// At 1000 Hz one frame makes about 22 samples and a block needs only some 93 frames; at 192,000 Hz
// a block takes about 17,800. That exercises both many outputs per input and many inputs per
// output.
INSTANTIATE_TEST_SUITE_P(Rates, ConversionInPieces, ::testing::Values(1000, 8000, 44100, 192000),
                         [](const auto& paramInfo) { return std::to_string(paramInfo.param) + "Hz"; });

TEST(ConversionLevel, LoudSoundClipsTo16Bits) {
    scan_test::ScratchDir dir;
    const auto path = dir / "loud.wav";
    // A float file can hold values beyond full scale, here up to 3.0. At 100 Hz one block spans
    // about nine periods, so both limits are reached, and a conversion that wrapped around would
    // miss them.
    scan_test::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, scan_test::Tone(100.0, 22050, Block, 3.0));
    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    const auto blocks = ReadAll(*file);
    ASSERT_EQ(blocks.size(), 1u);
    const auto [lo, hi] = std::minmax_element(blocks[0].begin(), blocks[0].end());
    EXPECT_EQ(*lo, -32768);
    EXPECT_EQ(*hi, 32767);
}

struct SampleCase {
    double value;
    std::int16_t sample;
};

class Rounding : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Rounding, ToNearestHalvesToEvenAndClipped) {
    EXPECT_EQ(scan::ToSample16(GetParam().value), GetParam().sample) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Values, Rounding,
                         ::testing::Values(SampleCase{0.0, 0}, SampleCase{0.5 / 32768, 0}, SampleCase{1.5 / 32768, 2},
                                           SampleCase{-2.5 / 32768, -2}, SampleCase{0.4999, 16381},
                                           SampleCase{1.0, 32767}, SampleCase{-1.0, -32768}, SampleCase{7.0, 32767},
                                           SampleCase{-7.0, -32768}, SampleCase{32766.5 / 32768, 32766},
                                           SampleCase{std::nan(""), 0}));

// ---------------------------------------------------------------------------
// Files that cannot be opened.

struct OpenFailure {
    const char* name;
    // Called inside the test, once its scratch directory exists; it creates what the case needs
    // there and returns the path to open.
    std::function<std::filesystem::path(const scan_test::ScratchDir&)> make;
    // Only the beginning is compared, since what follows the opening parenthesis in some messages
    // is not fixed here.
    const char* errorStart;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class OpenFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailures, SaysWhatIsWrong) {
    scan_test::ScratchDir dir;
    const auto path = GetParam().make(dir);
    std::string error;
    EXPECT_FALSE(scan::AudioFile::Open(path.string(), error));
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(error.rfind(GetParam().errorStart, 0), 0u) << error;
    // The message has to fit on one line of output.
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

std::string WavBytes() {
    scan_test::ScratchDir dir;
    scan_test::WriteNativeWav(dir / "x.wav", Samples(3000, 100));
    // The bytes are read into the returned string before the scratch directory goes out of scope.
    return scan_test::ReadBytes(dir / "x.wav");
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenFailures,
    ::testing::Values(OpenFailure{"Missing", [](const auto& d) { return d / "nothing-here.wav"; },
                                  "No such file or directory"},
                      OpenFailure{"Directory", [](const auto& d) { return d.path(); }, "is a directory"},
                      OpenFailure{"Empty",
                                  [](const auto& d) {
                                      scan_test::WriteBytes(d / "empty.wav", "");
                                      return d / "empty.wav";
                                  },
                                  "is empty"},
                      OpenFailure{"TruncatedHeader",
                                  [](const auto& d) {
                                      // 30 bytes is less than the 44 that even a plain WAV header
                                      // takes, so the file starts like audio but ends before any
                                      // sample.
                                      scan_test::WriteBytes(d / "cut.wav", WavBytes().substr(0, 30));
                                      return d / "cut.wav";
                                  },
                                  "not an audio file libsndfile can read ("},
                      OpenFailure{"Text",
                                  [](const auto& d) {
                                      scan_test::WriteBytes(d / "notes.txt", "E A D G B E\nstandard tuning\n");
                                      return d / "notes.txt";
                                  },
                                  "not an audio file libsndfile can read ("}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
