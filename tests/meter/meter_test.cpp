// The meter's two faces as the user sees them: pixels of the picture at the
// designed 161 x 97, the needle tips the drawing reports, and the lamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>

#include "measure/reading.h"
#include "meter/canvas.h"
#include "meter/meter.h"

namespace {

using meter::Color;
using meter::MeterFace;
using meter::Rgb;

constexpr Color Gray = Rgb(128, 128, 128);
constexpr Color Black = Rgb(0, 0, 0);
constexpr Color White = Rgb(255, 255, 255);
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

using Responses = std::array<long double, measure::Steps>;  // steps -3..3

// The given responses in one harmonic; the others rise steeply to the right,
// so a needle that read the wrong harmonic would lean away.
measure::Reading MakeReading(int step, const Responses& r, int harmonic = 3) {
    measure::Reading reading;
    for (int h = 1; h <= measure::Harmonics; ++h) {
        for (int s = measure::MinStep; s <= measure::MaxStep; ++s) {
            const int column = s + 3;
            reading.R(h, s) = h == harmonic ? r[static_cast<std::size_t>(column)] : 1.0e6L * (s + 4) * (s + 4);
        }
    }
    reading.BestHarmonic = harmonic;
    reading.BestStep = step;
    return reading;
}

// A centre-step reading whose needles end at 94 (purple) and 132 (red).
measure::Reading CentreReadingAt94And132() { return MakeReading(0, {0, 0, 5e4L, 2e5L, 1.5e5L, 0, 0}); }

class Meter : public ::testing::Test {
protected:
    Color At(int x, int y) const { return state.Picture.PixelAt(x, y); }

    MeterFace Draw(const measure::Reading& r, int width = W, int height = H) {
        return meter::DrawMeter(state, r, width, height, &lamp);
    }

    meter::MeterState state;
    RecordingLamp lamp;
};

TEST_F(Meter, NoSignalShowsGuidesThePurpleNeedleOffTheLeftEdgeAndTheCentreMarks) {
    Draw(CentreReadingAt94And132());  // the cycle before: red needle, lamp lit
    const MeterFace face = Draw(MakeReading(measure::NoSignalStep, {10, 20, 30, 40, 30, 20, 10}));

    EXPECT_EQ(face.PurpleTipX, -12);
    EXPECT_FALSE(face.RedTipX.has_value());
    EXPECT_FALSE(face.LampShown);
    EXPECT_FALSE(lamp.visible);
    EXPECT_EQ(state.NeedleX, -12);

    // White field.
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {150, 50}, {132, 6}}) {
        EXPECT_EQ(At(x, y), White) << x << "," << y;
    }
    // Gray guide lines from their lower starts up to, not including, their ends.
    EXPECT_EQ(At(73, 77), Gray);
    EXPECT_EQ(At(67, 44), Gray);
    EXPECT_EQ(At(60, 11), Gray);
    EXPECT_EQ(At(60, 10), White);
    EXPECT_EQ(At(87, 77), Gray);
    EXPECT_EQ(At(100, 11), Gray);
    EXPECT_EQ(At(100, 10), White);
    // Purple needle from the pivot toward (-12, 5), leaving through the left
    // edge near y = 92 - 87 * 80 / 92 = 16.3.
    EXPECT_EQ(At(80, 92), Purple);
    EXPECT_EQ(At(40, 54), Purple);
    EXPECT_EQ(At(0, 16), Purple);
    EXPECT_EQ(At(0, 12), White);
    EXPECT_EQ(At(0, 20), White);
    EXPECT_EQ(At(80, 95), White);
    EXPECT_EQ(At(0, 5), White);
    // Black centre line from (80, 9) up to, not including, (80, 88).
    for (int y = 9; y < 88; ++y) EXPECT_EQ(At(80, y), Black) << "y " << y;
    EXPECT_EQ(At(80, 88), White);
    // Red only in the top centre mark; gray only in the guides; black only on
    // the centre line.
    EXPECT_EQ(At(80, 0), Red);
    EXPECT_EQ(At(79, 0), Red);
    EXPECT_EQ(At(81, 8), Red);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const Color p = At(x, y);
            if (p == Red) {
                EXPECT_TRUE(x >= 79 && x <= 81 && y <= 9) << "red at " << x << "," << y;
            }
            if (p == Black) {
                EXPECT_TRUE(x == 80 && y >= 9 && y < 88) << "black at " << x << "," << y;
            }
            if (p == Gray) {
                EXPECT_TRUE(((x >= 60 && x <= 73) || (x >= 87 && x <= 100)) && y >= 11 && y <= 77)
                    << "gray at " << x << "," << y;
            }
        }
    }
}

struct TipCase {
    const char* name;
    int width;
    int step;
    Responses r;
    int purple;
    std::optional<int> red;
};

void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class MeterTips : public Meter, public ::testing::WithParamInterface<TipCase> {};

TEST_P(MeterTips, NeedlesEndWhereTheReadingPutsThem) {
    const TipCase& tc = GetParam();
    const MeterFace face = Draw(MakeReading(tc.step, tc.r), tc.width, H);
    const bool centre = tc.step == 0;

    EXPECT_EQ(face.PurpleTipX, tc.purple);
    EXPECT_EQ(face.RedTipX, tc.red);
    EXPECT_EQ(face.LampShown, centre);
    EXPECT_EQ(lamp.calls, 1);
    EXPECT_EQ(lamp.visible, centre);
    EXPECT_EQ(state.NeedleX, tc.red.value_or(tc.purple));

    // The purple needle reaches row 5 at its tip and stops there. Near the
    // centre the top mark lies over it.
    const int half = tc.width / 2;
    if (std::abs(tc.purple - half) > 1) {
        EXPECT_EQ(At(tc.purple, 5), Purple);
    }
    for (int x = 0; x < tc.width; ++x) {
        for (int y = 0; y < 5; ++y) EXPECT_NE(At(x, y), Purple) << x << "," << y;
        if (At(x, 5) == Purple) {
            EXPECT_LE(std::abs(x - tc.purple), 2) << "purple at " << x << ",5";
        }
        // The thin red needle stops short of row 5; only the centre mark is red there.
        if (At(x, 5) == Red) {
            EXPECT_LE(std::abs(x - half), 1) << "red at " << x << ",5";
        }
    }
    // The red needle's last pixel is on row 6, next to its tip.
    if (tc.red && std::abs(*tc.red - half) > 1) {
        int nearest = 1000;
        for (int x = 0; x < tc.width; ++x) {
            if (At(x, 6) == Red) nearest = std::min(nearest, std::abs(x - *tc.red));
        }
        EXPECT_LE(nearest, 1);
    }
}

const long double Big = std::ldexp(1.0L, 62);

const TipCase kTips[] = {
    // The outer steps take no fine offset, whatever the neighbour says.
    {"StepMinus3", W, -3, {2e5L, 1.8e5L, 1e5L, 0, 0, 0, 0}, 11, {}},
    {"StepMinus3EqualNeighbour", W, -3, {2e5L, 2e5L, 0, 0, 0, 0, 0}, 11, {}},
    {"Step3", W, 3, {0, 0, 0, 0, 0, 1.5e5L, 2e5L}, 149, {}},
    {"Step3EqualNeighbour", W, 3, {0, 0, 0, 0, 3e5L, 3e5L, 3e5L}, 149, {}},
    {"Step3AllEqual", W, 3, {1e5L, 1e5L, 1e5L, 1e5L, 1e5L, 1e5L, 1e5L}, 149, {}},
    // Equal neighbours: the needle sits on its step, 23 pixels apart.
    {"StepMinus2", W, -2, {1e5L, 2e5L, 1e5L, 0, 0, 0, 0}, 34, {}},
    {"StepMinus1", W, -1, {0, 1e5L, 2e5L, 1e5L, 0, 0, 0}, 57, {}},
    {"Centre", W, 0, {0, 0, 1e5L, 2e5L, 1e5L, 0, 0}, 80, 80},
    {"Step1", W, 1, {0, 0, 0, 1e5L, 2e5L, 1e5L, 0}, 103, {}},
    {"Step2", W, 2, {0, 0, 0, 0, 1e5L, 2e5L, 1e5L}, 126, {}},
    // Fine offsets: 13.5 -> 14 and, for the red needle, 38.5 -> 38 (halves to even).
    {"CentreHalfAbove", W, 0, {0, 0, 5e4L, 2e5L, 1.5e5L, 0, 0}, 94, 132},
    // 12.5 -> 12; red 35.65 -> 36.
    {"CentreTwelveAndAHalf", W, 0, {0, 0, 1e4L, 2.7e5L, 1.35e5L, 0, 0}, 92, 128},
    // -13.5 -> -14, red -38.5 -> -38.
    {"CentreHalfBelow", W, 0, {0, 0, 1.5e5L, 2e5L, 5e4L, 0, 0}, 66, 28},
    {"StepMinus1HalfAbove", W, -1, {0, 2e4L, 2e5L, 1.2e5L, 0, 0, 0}, 71, {}},
    // -6.75 -> -7.
    {"Step2LeaningBack", W, 2, {0, 0, 0, 0, 4e4L, 1e5L, 1.5e4L}, 119, {}},
    // The difference 2^61 - 2 is exact only in extended precision: the offset
    // is just below 13.5 and rounds to 13 (in double it would be 13.5 -> 14).
    {"CentreNeedsExtendedPrecision", W, 0, {0, 0, Big / 2 + 1, Big, Big - 1, 0, 0}, 93, 131},
    // (160 * -2) div 7 = -45, toward zero, not -46.
    {"Width160StepMinus2", 160, -2, {1e5L, 2e5L, 1e5L, 0, 0, 0, 0}, 35, {}},
};

INSTANTIATE_TEST_SUITE_P(Meter, MeterTips, ::testing::ValuesIn(kTips),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(Meter, CentreMarksLieOnTopOfBothNeedles) {
    const MeterFace face = Draw(MakeReading(0, {0, 0, 1e5L, 2e5L, 1e5L, 0, 0}));
    ASSERT_EQ(face.PurpleTipX, 80);
    ASSERT_EQ(face.RedTipX, 80);
    // Centre line over the red and purple needles.
    EXPECT_EQ(At(80, 50), Black);
    EXPECT_EQ(At(79, 50), Purple);
    EXPECT_EQ(At(81, 50), Purple);
    // Below the centre line's end the red needle shows over the purple one.
    EXPECT_EQ(At(80, 88), Red);
    EXPECT_EQ(At(80, 90), Red);
    EXPECT_EQ(At(79, 90), Purple);
    // The top mark covers the needles' tips.
    EXPECT_EQ(At(80, 5), Red);
    EXPECT_EQ(At(79, 5), Red);
    EXPECT_EQ(At(79, 9), Red);
    EXPECT_EQ(At(80, 9), Black);
    EXPECT_EQ(At(79, 10), Purple);
    EXPECT_TRUE(lamp.visible);
}

TEST_F(Meter, EachCycleReplacesTheWholeFace) {
    Draw(CentreReadingAt94And132());
    ASSERT_EQ(At(94, 5), Purple);
    Draw(MakeReading(3, {0, 0, 0, 0, 0, 1e5L, 2e5L}));
    EXPECT_EQ(At(94, 5), White);
    for (int y = 10; y < H; ++y) {
        for (int x = 0; x < W; ++x) EXPECT_NE(At(x, y), Red) << x << "," << y;
    }
    EXPECT_FALSE(lamp.visible);
}

TEST_F(Meter, IdleFaceIsGrayWithABlackNeedleAndLeavesALitLampLit) {
    Draw(CentreReadingAt94And132());
    ASSERT_TRUE(lamp.visible);
    meter::DrawIdleMeter(state, W, H);

    EXPECT_EQ(lamp.calls, 1);
    EXPECT_TRUE(lamp.visible);
    // Nothing of the measuring face is left: gray field, black needle only.
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const Color p = At(x, y);
            EXPECT_TRUE(p == Gray || p == Black) << x << "," << y;
        }
    }
    // Width 3 from the pivot (80, 92) toward (-10, 5), through the left edge
    // near y = 92 - 87 * 80 / 90 = 14.7.
    EXPECT_EQ(At(80, 92), Black);
    EXPECT_EQ(At(81, 93), Black);
    EXPECT_EQ(At(79, 91), Black);
    EXPECT_EQ(At(82, 92), Gray);
    EXPECT_EQ(At(80, 94), Gray);
    EXPECT_EQ(At(40, 53), Black);
    EXPECT_EQ(At(40, 50), Gray);
    EXPECT_EQ(At(40, 56), Gray);
    EXPECT_EQ(At(0, 15), Black);
    EXPECT_EQ(At(0, 10), Gray);
    EXPECT_EQ(At(0, 20), Gray);
    // No guide lines, no centre marks.
    EXPECT_EQ(At(80, 50), Gray);
    EXPECT_EQ(At(80, 0), Gray);
    EXPECT_EQ(At(73, 77), Gray);
    for (int y = 0; y <= 12; ++y) {
        for (int x = 0; x < W; ++x) EXPECT_EQ(At(x, y), Gray) << x << "," << y;
    }
}

TEST_F(Meter, FirstDrawingCreatesThePictureAndLaterOnesOfTheSameSizeReuseIt) {
    EXPECT_EQ(state.Picture.Pixels(), nullptr);
    meter::DrawIdleMeter(state, W, H);
    ASSERT_EQ(state.Picture.Width(), W);
    ASSERT_EQ(state.Picture.Height(), H);
    const Color* storage = state.Picture.Pixels();
    Draw(CentreReadingAt94And132());
    meter::DrawIdleMeter(state, W, H);
    EXPECT_EQ(state.Picture.Pixels(), storage);
}

TEST_F(Meter, GeometryFollowsTheImageSizeAtEveryDrawing) {
    Draw(CentreReadingAt94And132());
    const MeterFace face = Draw(MakeReading(3, {0, 0, 0, 0, 0, 1e5L, 2e5L}), 200, 120);
    ASSERT_EQ(state.Picture.Width(), 200);
    ASSERT_EQ(state.Picture.Height(), 120);
    EXPECT_EQ(face.PurpleTipX, 100 + 600 / 7);
    EXPECT_EQ(At(185, 5), Purple);
    // Pivot (100, 115); centre line from (100, 12) up to (100, 108).
    EXPECT_EQ(At(100, 115), Purple);
    EXPECT_EQ(At(100, 0), Red);
    EXPECT_EQ(At(99, 12), Red);
    EXPECT_EQ(At(100, 12), Black);
    EXPECT_EQ(At(100, 107), Black);
    EXPECT_EQ(At(100, 108), White);
    EXPECT_EQ(At(199, 119), White);
}

TEST_F(Meter, WithoutALampTheFaceStillTellsWhetherItWouldBeLit) {
    const MeterFace face = meter::DrawMeter(state, CentreReadingAt94And132(), W, H, nullptr);
    EXPECT_TRUE(face.LampShown);
    EXPECT_EQ(face.RedTipX, 132);
    EXPECT_EQ(At(94, 5), Purple);
}

TEST_F(Meter, ReadingWithoutAPeakDrawsTheNeedlesAtTheirSteps) {
    const measure::Reading start{};  // BestHarmonic 0, BestStep 0
    const MeterFace face = Draw(start);
    EXPECT_EQ(face.PurpleTipX, 80);
    EXPECT_EQ(face.RedTipX, 80);
    EXPECT_TRUE(face.LampShown);
}

}  // namespace
