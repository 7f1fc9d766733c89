// The precise face at the designed 161 x 97: where a reading in cents puts
// the needles, when the lamp lights, and that without a reading, and in its
// field, guides and marks, it is the classic face pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "measure/reading.h"
#include "meter/canvas.h"
#include "meter/meter.h"
#include "meter/precise_meter.h"

namespace {

using meter::Color;
using meter::MeterFace;
using meter::Rgb;

constexpr Color Purple = Rgb(128, 0, 128);
constexpr Color Red = Rgb(255, 0, 0);

constexpr int W = 161;
constexpr int H = 97;

struct RecordingLamp : meter::Lamp {
    void SetVisible(bool v) override {
        visible = v;
        ++calls;
    }
    bool visible = false;
    int calls = 0;
};

// Every pixel of two pictures, as a count of those that differ.
int Differing(const meter::Canvas& a, const meter::Canvas& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    int n = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) n += a.PixelAt(x, y) != b.PixelAt(x, y) ? 1 : 0;
    return n;
}

// A classic block without signal.
measure::Reading ClassicNoSignal() {
    measure::Reading r;
    r.BestHarmonic = 1;
    r.BestStep = measure::NoSignalStep;
    return r;
}

struct PreciseCase {
    const char* name;
    std::optional<std::int32_t> tenths;
    int purple;
    std::optional<int> red;
    bool lamp;
};
void PrintTo(const PreciseCase& c, std::ostream* os) { *os << c.name; }

class PreciseTips : public ::testing::TestWithParam<PreciseCase> {};

TEST_P(PreciseTips, NeedlesAndLampFollowTheCents) {
    const PreciseCase& tc = GetParam();
    meter::MeterState state;
    RecordingLamp lamp;
    // The block before lit the lamp: each block sets it afresh.
    meter::DrawPreciseMeter(state, 0, W, H, &lamp);
    const MeterFace face = meter::DrawPreciseMeter(state, tc.tenths, W, H, &lamp);

    EXPECT_EQ(face.PurpleTipX, tc.purple);
    EXPECT_EQ(face.RedTipX, tc.red);
    EXPECT_EQ(face.LampShown, tc.lamp);
    EXPECT_EQ(lamp.visible, tc.lamp);
    EXPECT_EQ(lamp.calls, 2);
    EXPECT_EQ(state.NeedleX, tc.red.value_or(tc.purple));

    // What the eye sees at the tips: the purple needle reaches row 5 at its
    // tip (unless the top mark lies over it), the red needle row 6 beside its own.
    const meter::Canvas& c = state.Picture;
    if (tc.purple >= 0 && tc.purple < W && (tc.purple < 78 || tc.purple > 82)) {
        EXPECT_EQ(c.PixelAt(tc.purple, 5), Purple);
    }
    int nearestRed = 1000;
    for (int x = 0; x < W; ++x)
        if (c.PixelAt(x, 6) == Red) nearestRed = std::min(nearestRed, std::abs(x - tc.red.value_or(80)));
    if (tc.red && (*tc.red < 78 || *tc.red > 82)) {
        EXPECT_LE(nearestRed, 1);
    }
    if (!tc.red) {
        // Without a red needle the only red is the top centre mark.
        for (int y = 10; y < H; ++y)
            for (int x = 0; x < W; ++x) EXPECT_NE(c.PixelAt(x, y), Red) << x << "," << y;
    }
}

const PreciseCase kCases[] = {
    // Half the width (80 pixels) spans 50 cents for the purple needle and
    // 5 cents for the red one.
    {"InTune", 0, 80, 80, true},
    {"TenthSharp", 1, 80, 82, true},
    {"TwoCentsSharpStillLit", 20, 83, 112, true},
    {"TwoCentsFlatStillLit", -20, 77, 48, true},
    {"JustPastTwoCents", 21, 83, 114, false},
    {"JustPastTwoCentsFlat", -21, 77, 46, false},
    {"FiveCentsRedAtTheEdge", 50, 88, 160, false},
    {"PastFiveNoRed", 51, 88, {}, false},
    {"TenSharp", 100, 96, {}, false},
    {"TwentyFiveFlat", -250, 40, {}, false},
    {"FiftySharpAtTheEdge", 500, 160, {}, false},
    {"FiftyFlatAtTheEdge", -500, 0, {}, false},
    {"FarSharpStaysAtTheEdge", 12000, 160, {}, false},
    {"FarFlatStaysAtTheEdge", -30000, 0, {}, false},
    // Halves go away from the centre: 2.5 cents is 4 pixels for purple.
    {"HalfPixel", 25, 84, 120, false},
    {"NoReading", std::nullopt, -12, {}, false},
};
INSTANTIATE_TEST_SUITE_P(PreciseMeter, PreciseTips, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PreciseCase>& p) { return std::string(p.param.name); });

// No reading: the classic face of a block without signal, every pixel.
TEST(PreciseMeter, NoReadingIsTheClassicNoSignalFace) {
    meter::MeterState precise, classic;
    RecordingLamp a, b;
    meter::DrawPreciseMeter(precise, std::nullopt, W, H, &a);
    meter::DrawMeter(classic, ClassicNoSignal(), W, H, &b);
    EXPECT_EQ(Differing(precise.Picture, classic.Picture), 0);
    EXPECT_EQ(a.visible, b.visible);
}

// With the same tips the two faces are the same picture: field, guides and
// marks are the classic ones (the window repaints by tips alone).
TEST(PreciseMeter, SameTipsSamePixelsAsTheClassicFace) {
    measure::Reading centred;
    centred.BestHarmonic = 1;
    centred.BestStep = 0;
    centred.R(1, -1) = 1e5L;
    centred.R(1, 0) = 2e5L;
    centred.R(1, 1) = 1e5L;
    meter::MeterState precise, classic;
    const MeterFace p = meter::DrawPreciseMeter(precise, 0, W, H, nullptr);
    const MeterFace c = meter::DrawMeter(classic, centred, W, H, nullptr);
    ASSERT_EQ(p.PurpleTipX, c.PurpleTipX);
    ASSERT_EQ(p.RedTipX, c.RedTipX);
    EXPECT_EQ(Differing(precise.Picture, classic.Picture), 0);
}

// Another image size: the spans follow its half width.
TEST(PreciseMeter, SpansFollowTheWidth) {
    meter::MeterState state;
    const MeterFace face = meter::DrawPreciseMeter(state, 30, 200, 120, nullptr);
    EXPECT_EQ(face.PurpleTipX, 100 + 6);  // 3 cents of 50 over 100 pixels
    EXPECT_EQ(face.RedTipX, 100 + 60);    // 3 cents of 5
    EXPECT_EQ(state.Picture.Width(), 200);
    EXPECT_EQ(state.Picture.Height(), 120);
}

}  // namespace
