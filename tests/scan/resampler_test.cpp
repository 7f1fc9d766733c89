// The converter fed in pieces of any size: the same samples, and as many as
// the input's length calls for, however the input is cut.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/scan/resampler.h"

namespace {

// Converts one sine wave to 22050 Hz, first in a single call and then cut into small pieces, and
// requires identical 16-bit samples from both. Each run has a fresh resampler, takes the pieces in
// order, and calls Finish once after the last. The length of the uncut result is checked against
// the ratio of the rates. A separate test covers the choice of how many input frames to read at a
// time.
struct LengthCase {
    int rate;
    std::size_t frames;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.rate << " Hz, " << c.frames << " frames"; }

class ResamplerPieces : public ::testing::TestWithParam<LengthCase> {};

// The piece must not be 0, or the loop would never advance. A failed creation returns an empty
// vector, and the checks are EXPECTs because ASSERT cannot be used in a function that returns a
// value.
std::vector<std::int16_t> Convert(const std::vector<double>& input, int rate, std::size_t piece) {
    std::string error;
    auto resampler = scan::Resampler::Create(rate, 22050, error);
    EXPECT_TRUE(resampler) << error;
    if (!resampler) return {};
    std::vector<std::int16_t> out;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        // The last piece may be shorter: 30011 frames in pieces of 4096 end with one of 1339.
        const std::size_t n = std::min(piece, input.size() - at);
        EXPECT_TRUE(resampler->Convert(std::span(input).subspan(at, n), out, error)) << error;
    }
    // Appends to the same vector, so what it adds counts towards the length.
    EXPECT_TRUE(resampler->Finish(out, error)) << error;
    EXPECT_EQ(resampler->Produced(), static_cast<std::int64_t>(out.size()));
    return out;
}

TEST_P(ResamplerPieces, GiveTheSameSamplesAndTheWholeLength) {
    const auto [rate, frames] = GetParam();
    std::vector<double> input(frames);
    for (std::size_t i = 0; i < frames; ++i)
        input[i] = 0.5 * std::sin(2.0 * std::numbers::pi * 150.0 * static_cast<double>(i) / rate);

    const auto whole = Convert(input, rate, frames);
    // frames x 22050 / rate, rounded to nearest and a half up (44,100 Hz with an
    // odd count of frames lands on one).
    const auto expected = static_cast<std::size_t>(std::llround(static_cast<long double>(frames) * 22050.0L / rate));
    // For 7 frames at 1000 Hz the ratio gives 154.35, so 154 samples; 3 frames at 44100 Hz give
    // 1.5, so 2.
    EXPECT_EQ(whole.size(), expected);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
        // Such a piece would only repeat the uncut run.
        if (piece >= frames) continue;
        // Exact equality, with no tolerance for rounding.
        EXPECT_TRUE(Convert(input, rate, piece) == whole) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ResamplerPieces,
                         ::testing::Values(LengthCase{1000, 1}, LengthCase{1000, 7}, LengthCase{1000, 30011},
                                           LengthCase{8000, 4095}, LengthCase{11025, 22051}, LengthCase{44100, 3},
                                           LengthCase{44100, 100003}, LengthCase{96000, 50001},
                                           LengthCase{1536000, 400009}),
                         [](const auto& paramInfo) {
                             // Test names must be unique and free of spaces, and the rate alone
                             // repeats, hence both numbers.
                             return std::to_string(paramInfo.param.rate) + "Hz" +
                                    std::to_string(paramInfo.param.frames) + "Frames";
                         });

TEST(InputFrames, KeepWhatOneReadMakesNearTheTarget) {
    // 32768 x 1000 / 22050 is 1486.07, cut to 1486.
    EXPECT_EQ(scan::InputFramesFor(32768, 1000, 22050, 4096), 1486u);
    EXPECT_EQ(scan::InputFramesFor(32768, 1, 22050, 4096), 1u);
    // The ratio asks for 65536 frames here, so the last argument caps the result.
    EXPECT_EQ(scan::InputFramesFor(32768, 44100, 22050, 4096), 4096u);
    EXPECT_EQ(scan::InputFramesFor(32768, 22050, 22050, 4096), 4096u);
}

}  // namespace
