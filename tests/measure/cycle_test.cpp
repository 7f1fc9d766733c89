// One cycle's computation on a block: grid, peak and sensitivity threshold.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "measure/auto_choice.h"
#include "measure/cycle.h"
#include "measure/reading.h"
#include "support.h"

namespace {

using measure::Reading;
using measure::SelectionState;
using measure_test::Block;
using measure_test::Tables;

constexpr long double Pi = std::numbers::pi_v<long double>;

// One selection per item, built once: a selection costs 71,708 sines.
const SelectionState& Selection(int item) {
    static std::unique_ptr<SelectionState> cache[6];
    if (!cache[item]) cache[item] = measure_test::Selected(item);
    return *cache[item];
}

Reading Measure(int item, const Block& block, int position = 7, Reading before = Reading{}) {
    measure::MeasureBlock(Selection(item), Tables(), block.data(), position, before);
    return before;
}

float Entry(int item, int h, int s, int k) { return Selection(item).DetuneTable[h - 1][s + 3][k]; }

class CycleItem : public ::testing::TestWithParam<int> {
protected:
    int item() const { return GetParam(); }
    measure::CycleWindow window() const { return measure::WindowOf(Selection(item()), Tables()); }
};

TEST_P(CycleItem, SilenceGivesNoSignal) {
    const Reading r = Measure(item(), measure_test::Zeros());
    for (int h = 1; h <= 4; ++h)
        for (int s = -3; s <= 3; ++s) {
            EXPECT_EQ(r.R(h, s), 0.0L);
            EXPECT_FALSE(std::signbit(r.R(h, s)));
        }
    EXPECT_EQ(r.PeakResponse, 0.0L);
    EXPECT_EQ(r.BestStep, measure::NoSignalStep);
    EXPECT_EQ(r.BestHarmonic, 0);  // first cycle after start
}

TEST_P(CycleItem, SilenceKeepsThePreviousHarmonic) {
    Reading before;
    before.BestHarmonic = 3;
    before.BestStep = 2;
    const Reading r = Measure(item(), measure_test::Zeros(), 7, before);
    EXPECT_EQ(r.BestHarmonic, 3);
    EXPECT_EQ(r.BestStep, measure::NoSignalStep);
}

// Only samples whose index has the parity of WindowLength - 1 survive the
// alternating terms: a lone sample at k gives |x ref[Q + k]| + |x ref[k]| in
// every cell when WindowLength - 1 - k is even, else exactly 0.
TEST_P(CycleItem, LoneSampleCountsOnlyWithTheParityOfTheLastIndex) {
    const auto w = window();
    for (const int k : {0, 1, 2, w.WindowLength / 2, w.WindowLength - 2, w.WindowLength - 1}) {
        for (const std::int16_t x : {std::int16_t{1}, std::int16_t{12345}, std::int16_t{-32768}}) {
            const Reading r = Measure(item(), measure_test::Spike(k, x));
            const bool counts = (w.WindowLength - 1 - k) % 2 == 0;
            for (int h = 1; h <= 4; ++h)
                for (int s = -3; s <= 3; ++s) {
                    const long double xs = x;
                    const long double expected = counts ? std::fabs(xs * Entry(item(), h, s, w.QuarterOffset + k)) +
                                                              std::fabs(xs * Entry(item(), h, s, k))
                                                        : 0.0L;
                    EXPECT_EQ(r.R(h, s), expected) << "k " << k << " x " << x << " cell " << h << "," << s;
                }
        }
    }
}

TEST_P(CycleItem, SamplesPastTheWindowChangeNothing) {
    const int wl = window().WindowLength;
    const Block inside = measure_test::Noise(11, 0, wl - 1);
    Block full = inside;
    const Block tail = measure_test::Noise(99, wl, measure_test::BlockSamples - 1);
    for (int i = wl; i < measure_test::BlockSamples; ++i)
        full[static_cast<std::size_t>(i)] = tail[static_cast<std::size_t>(i)];
    const Reading a = Measure(item(), inside, 1);
    const Reading b = Measure(item(), full, 1);
    for (int h = 1; h <= 4; ++h)
        for (int s = -3; s <= 3; ++s) EXPECT_EQ(a.R(h, s), b.R(h, s)) << h << "," << s;
    EXPECT_EQ(a.BestHarmonic, b.BestHarmonic);
    EXPECT_EQ(a.BestStep, b.BestStep);
}

// Neither the grid nor the automatic scores may trap, whatever the block holds.
TEST_P(CycleItem, NoBlockRaisesInvalidDivideOrOverflow) {
    std::vector<std::pair<const char*, Block>> blocks;
    blocks.emplace_back("zeros", measure_test::Zeros());
    for (int period : {2, 3, 64, 401, 2048}) {
        Block sq(measure_test::BlockSamples);
        for (int i = 0; i < measure_test::BlockSamples; ++i)
            sq[static_cast<std::size_t>(i)] = (i % period) < period / 2 ? std::int16_t{32767} : std::int16_t{-32768};
        blocks.emplace_back("square", sq);
    }
    blocks.emplace_back("all -32768", Block(measure_test::BlockSamples, std::int16_t{-32768}));
    for (std::uint32_t seed : {1u, 2u, 3u}) blocks.emplace_back("noise", measure_test::Noise(seed));
    for (int k : {0, 900, 1785, 2024, 2047}) blocks.emplace_back("spike", measure_test::Spike(k, -32768));

    for (const auto& [name, block] : blocks) {
        Reading r;
        long double scores[measure::ReferenceStrings];
        std::feclearexcept(FE_ALL_EXCEPT);
        measure::MeasureBlock(Selection(item()), Tables(), block.data(), 7, r);
        measure::AutoScores(Tables(), block.data(), scores);
        const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
        EXPECT_EQ(raised, 0) << name;
        for (int h = 1; h <= 4; ++h)
            for (int s = -3; s <= 3; ++s) EXPECT_TRUE(std::isfinite(r.R(h, s)) && r.R(h, s) >= 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Items, CycleItem, ::testing::Values(0, 1, 2, 3, 4),
                         [](const auto& paramInfo) { return "Item" + std::to_string(paramInfo.param); });

// A pure tone at a cell's frequency peaks in that cell. The tone starts in sine
// phase, like the plain reference, so the plain read alone gives about
// amplitude x WindowLength / 4. The shifted read is the same row a quarter
// window on, not a cosine: for an even cycle count it is near in phase or in
// antiphase with the plain one, and a cosine-phase tone would leave both reads
// near zero (see the test after this one).
struct ToneCell {
    int item;
    int h, s;              // where the tone is placed
    int expectH, expectS;  // where it is reported (the first of rows with equal counts)
};

void PrintTo(const ToneCell& c, std::ostream* os) {
    *os << "item " << c.item << " cell (" << c.h << ", " << c.s << ")";
}

class CycleTone : public ::testing::TestWithParam<ToneCell> {};

TEST_P(CycleTone, PeaksInTheCellOfItsFrequency) {
    const ToneCell c = GetParam();
    const SelectionState& sel = Selection(c.item);
    const int wl = measure::WindowOf(sel, Tables()).WindowLength;
    const int cycles = sel.WindowCycles * c.h + c.s;
    const Block tone = measure_test::Tone(cycles, wl, 8000.0L, 0.0L);
    const Reading r = Measure(c.item, tone, 7);
    EXPECT_EQ(r.BestHarmonic, c.expectH) << (cycles * 22050.0L / wl) << " Hz";
    EXPECT_EQ(r.BestStep, c.expectS) << (cycles * 22050.0L / wl) << " Hz";
    EXPECT_GE(r.PeakResponse, 8000.0L * wl / 4 * 0.9L);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CycleTone,
    ::testing::Values(
        // low E: every count 4..31 once
        ToneCell{0, 1, 0, 1, 0}, ToneCell{0, 1, -3, 1, -3}, ToneCell{0, 2, 1, 2, 1}, ToneCell{0, 3, -1, 3, -1},
        ToneCell{0, 4, 0, 4, 0}, ToneCell{0, 4, 3, 4, 3},
        // A: (h, +2) and (h + 1, -3) share a count; the lower harmonic is reported
        ToneCell{1, 1, -3, 1, -3}, ToneCell{1, 2, 0, 2, 0}, ToneCell{1, 3, 1, 3, 1}, ToneCell{1, 2, -3, 1, 2},
        ToneCell{1, 4, 3, 4, 3},
        // D: (h, +3) and (h + 1, -3) share a count
        ToneCell{2, 1, 0, 1, 0}, ToneCell{2, 2, 0, 2, 0}, ToneCell{2, 3, -3, 2, 3}, ToneCell{2, 4, -2, 4, -2},
        // G: 39 cycles, the highest reference
        ToneCell{3, 1, 0, 1, 0}, ToneCell{3, 2, 0, 2, 0}, ToneCell{3, 3, 2, 3, 2}, ToneCell{3, 4, 3, 4, 3},
        // B
        ToneCell{4, 1, 0, 1, 0}, ToneCell{4, 2, -1, 2, -1}, ToneCell{4, 4, 0, 4, 0}, ToneCell{4, 4, -2, 3, 3}),
    [](const auto& paramInfo) {
        const ToneCell& c = paramInfo.param;
        return "Item" + std::to_string(c.item) + "H" + std::to_string(c.h) + (c.s < 0 ? "M" : "P") +
               std::to_string(std::abs(c.s));
    });

// Every response, to the bit, against the row's running sums worked out one
// row at a time as plainly as the arithmetic reads: whatever order the rows go
// through the x87 unit in, each keeps its own 80-bit terms and sums.
long double PlainRowResponse(const float* row, int length, int quarter, const std::int16_t* work) {
    long double shiftedTerm = 0.0L, plainTerm = 0.0L, shiftedSum = 0.0L, plainSum = 0.0L;
    for (int i = 0; i < length; ++i) {
        const long double x = work[i];
        shiftedTerm = x * static_cast<long double>(row[quarter + i]) - shiftedTerm;
        plainTerm = x * static_cast<long double>(row[i]) - plainTerm;
        shiftedSum = shiftedSum + shiftedTerm;
        plainSum = plainSum + plainTerm;
    }
    return std::fabs(shiftedSum) + std::fabs(plainSum);
}

std::vector<Block> AssortedBlocks() {
    Block extremes = measure_test::Zeros();
    for (int i = 0; i < measure_test::BlockSamples; ++i)
        extremes[static_cast<std::size_t>(i)] = (i % 3 == 0) ? -32768 : 32767;
    return {measure_test::Noise(1),
            measure_test::Noise(77),
            measure_test::Noise(5, 900, 1300),
            measure_test::Pluck(82.41L, 0),
            measure_test::Pluck(196.0L, 3000),
            measure_test::Tone(7, 1873, 30000.0L, 0.3L),
            measure_test::Spike(1000, -32768),
            extremes};
}

class GridBits : public ::testing::TestWithParam<int> {};

TEST_P(GridBits, EveryResponseIsItsRowsOwnRunningSums) {
    const SelectionState& sel = Selection(GetParam());
    const measure::CycleWindow w = measure::WindowOf(sel, Tables());
    int block = 0;
    for (const Block& b : AssortedBlocks()) {
        Reading r;
        measure::CorrelationGrid(sel, w, b.data(), r);
        for (int h = 1; h <= 4; ++h) {
            for (int s = -3; s <= 3; ++s) {
                const long double want =
                    PlainRowResponse(sel.DetuneTable[h - 1][s + 3], w.WindowLength, w.QuarterOffset, b.data());
                const long double got = r.R(h, s);
                EXPECT_EQ(std::memcmp(&got, &want, 10), 0)
                    << "block " << block << " cell (" << h << ", " << s << "): " << got << " vs " << want;
            }
        }
        ++block;
    }
}

INSTANTIATE_TEST_SUITE_P(Items, GridBits, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const auto& paramInfo) { return "Item" + std::to_string(paramInfo.param); });

// The shifted read is the plain row a quarter window on. Low E row (2, 0) has
// 14 cycles, so that shift is 3.5 cycles: the reads are in antiphase, and a
// tone in cosine phase is nearly orthogonal to both. Row (1, 0) has 7 cycles,
// the shift 1.75: near quadrature, so the same phase still reads in full.
TEST(ShiftedRead, CosinePhaseCancelsOnEvenCountsOnly) {
    const long double cosinePhase = Pi / 2;
    const Reading even = Measure(0, measure_test::Tone(14, 1873, 8000.0L, cosinePhase), 1);
    const Reading odd = Measure(0, measure_test::Tone(7, 1873, 8000.0L, cosinePhase), 1);
    const long double full = 8000.0L * 1873 / 4;
    EXPECT_LT(even.R(2, 0), 0.05L * full);
    EXPECT_EQ(even.BestStep, measure::NoSignalStep);
    EXPECT_GT(odd.R(1, 0), 0.9L * full);
    EXPECT_EQ(odd.BestHarmonic, 1);
    EXPECT_EQ(odd.BestStep, 0);
}

// The peak search on hand-made grids.
TEST(FindPeak, EqualMaximaGoToTheLowerHarmonicThenTheLowerStep) {
    Reading r;
    r.R(3, -3) = 5;
    r.R(2, 1) = 5;
    r.R(2, -1) = 5;
    r.R(4, -3) = 4;
    measure::FindPeak(r);
    EXPECT_EQ(r.BestHarmonic, 2);
    EXPECT_EQ(r.BestStep, -1);
    EXPECT_EQ(r.PeakResponse, 5.0L);
}

TEST(FindPeak, AllEqualGoesToTheFirstCell) {
    Reading r;
    for (int h = 1; h <= 4; ++h)
        for (int s = -3; s <= 3; ++s) r.R(h, s) = 1e6L;
    measure::FindPeak(r);
    EXPECT_EQ(r.BestHarmonic, 1);
    EXPECT_EQ(r.BestStep, -3);
}

TEST(FindPeak, LargestCellWinsAnywhere) {
    for (int h = 1; h <= 4; ++h)
        for (int s = -3; s <= 3; ++s) {
            Reading r;
            for (int hh = 1; hh <= 4; ++hh)
                for (int ss = -3; ss <= 3; ++ss) r.R(hh, ss) = 1000.0L;
            r.R(h, s) = std::nextafter(1000.0L, 2000.0L);
            measure::FindPeak(r);
            EXPECT_EQ(r.BestHarmonic, h);
            EXPECT_EQ(r.BestStep, s);
        }
}

TEST(FindPeak, AllZeroKeepsThePreviousCell) {
    Reading r;
    r.BestHarmonic = 4;
    r.BestStep = 1;
    r.PeakResponse = 123.0L;
    measure::FindPeak(r);
    EXPECT_EQ(r.PeakResponse, 0.0L);
    EXPECT_EQ(r.BestHarmonic, 4);
    EXPECT_EQ(r.BestStep, 1);
}

struct Threshold {
    int position;
    long double value;  // position x 77,777
};

void PrintTo(const Threshold& t, std::ostream* os) { *os << "position " << t.position; }

class Sensitivity : public ::testing::TestWithParam<Threshold> {};

TEST_P(Sensitivity, PeakEqualToTheThresholdIsASignal) {
    Reading r;
    r.R(2, 1) = GetParam().value;
    measure::FindPeak(r);
    measure::ApplySensitivity(r, GetParam().position);
    EXPECT_EQ(r.BestHarmonic, 2);
    EXPECT_EQ(r.BestStep, 1);
}

TEST_P(Sensitivity, PeakJustBelowTheThresholdIsNone) {
    Reading r;
    r.R(2, 1) = std::nextafter(GetParam().value, 0.0L);
    measure::FindPeak(r);
    measure::ApplySensitivity(r, GetParam().position);
    EXPECT_EQ(r.BestHarmonic, 2);
    EXPECT_EQ(r.BestStep, measure::NoSignalStep);
}

INSTANTIATE_TEST_SUITE_P(Positions, Sensitivity,
                         ::testing::Values(Threshold{1, 77777.0L}, Threshold{7, 544439.0L}, Threshold{20, 1555540.0L}),
                         [](const auto& paramInfo) { return "Position" + std::to_string(paramInfo.param.position); });

// A low-E tone of amplitude 600 on cell (1, 0) peaks near 600 x 1873 / 4,
// about 281,000: above the threshold of position 3 (233,331), below that of
// position 4 (311,108).
TEST(SensitivityOnATone, QuietToneCountsOnlyAtTheLowPositions) {
    const Block tone = measure_test::Tone(7, 1873, 600.0L, 0.0L);
    for (int position = 1; position <= 20; ++position) {
        const Reading r = Measure(0, tone, position);
        EXPECT_EQ(r.BestStep, position <= 3 ? 0 : measure::NoSignalStep) << "position " << position;
        EXPECT_EQ(r.BestHarmonic, 1) << "position " << position;
    }
}

}  // namespace
