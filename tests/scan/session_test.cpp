// The block-by-block run: its lines, its agreement with the window's own cycle
// code, the partial-block rule, and what it measures on known tones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "measure/auto_choice.h"
#include "measure/cycle.h"
#include "measure/fpu.h"
#include "measure/precise_pitch.h"
#include "measure/rounding.h"
#include "meter/meter.h"
#include "scan_support.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/scan_session.h"

namespace scan {
void PrintTo(const SessionSettings& s, std::ostream* os) {
    *os << "item " << s.Item << (s.Auto ? ", auto" : "") << ", sensitivity " << s.Sensitivity;
}
}  // namespace scan

using scan_test::Split;

namespace {

using scan::ScanRow;
using scan::SessionSettings;
using scan_test::Samples;

constexpr int Rate = 22050;
constexpr std::size_t Block = scan::BlockSamples;

class ScanEnvironment : public ::testing::Environment {
    void SetUp() override { measure::SetMeasurementPrecision(); }
};
const auto* const Env = ::testing::AddGlobalTestEnvironment(new ScanEnvironment);

// ---------------------------------------------------------------------------
// The window's per-block order, driven here directly on the measurement and
// meter code: MeasureBlock, the automatic choice when "Auto" is checked, then
// DrawMeter on the designed 161 x 97 image. Lines are printed independently of
// the tool's formatting.

struct WindowHost : measure::SelectionHost, measure::AutoChoiceHost {
    measure::SelectionState* selection = nullptr;
    const measure::NoteTables* tables = nullptr;
    int item = 0;
    int SelectorItemIndex() override { return item; }
    void SetSelectorItemIndex(int i) override { item = i; }
    void SetReadoutText(const std::string&) override {}
    void ProcessMessages() override {}
    void ReselectString() override { measure::SelectString(*selection, *tables, *this, "."); }
};

struct LampProbe : meter::Lamp {
    bool visible = false;
    void SetVisible(bool v) override { visible = v; }
};

std::vector<std::string> WindowLines(const Samples& samples, const SessionSettings& settings) {
    auto tables = std::make_unique<measure::NoteTables>();
    auto selection = std::make_unique<measure::SelectionState>();
    measure::BuildNoteTable(*tables);
    measure::BuildAutoReferences(*tables);
    WindowHost host;
    host.selection = selection.get();
    host.tables = tables.get();
    host.item = settings.Item;
    host.ReselectString();
    measure::Reading reading;
    meter::MeterState meterState;
    LampProbe lamp;

    std::vector<std::string> lines;
    char buf[256];
    for (std::size_t b = 0; (b + 1) * Block <= samples.size(); ++b) {
        const std::int16_t* work = samples.data() + b * Block;
        const int item = host.item;
        measure::MeasureBlock(*selection, *tables, work, settings.Sensitivity, reading);
        if (settings.Auto) measure::AutomaticChoice(*selection, *tables, work, host);
        meter::DrawMeter(meterState, reading, 161, 97, &lamp);
        // The purple tip is NeedleX before the red offset: the coarse step
        // position plus the fine offset from the two neighbouring steps.
        std::int32_t x = (161 * reading.BestStep) / 7 + 161 / 2;
        const int h = reading.BestHarmonic;
        const int s = reading.BestStep;
        if (s > -3 && s < 3) x += measure::Round((reading.R(h, s + 1) - reading.R(h, s - 1)) * 27 / reading.R(h, s));
        std::string red = "-";
        if (s == 0) red = std::to_string(meterState.NeedleX);
        std::snprintf(buf, sizeof buf, "%zu\t%d\t%d\t%d\t%.21Lg\t%d\t%s\t%d\t%d", b, item, reading.BestHarmonic,
                      reading.BestStep, reading.PeakResponse, x, red.c_str(), lamp.visible ? 1 : 0, host.item);
        std::string line = buf;
        for (int hh = 1; hh <= 4; ++hh) {
            for (int ss = -3; ss <= 3; ++ss) {
                std::snprintf(buf, sizeof buf, "\t%.21Lg", reading.R(hh, ss));
                line += buf;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// The six open strings one after another, with silence before, between two of
// them and a partial block at the end.
Samples SixStrings() {
    using scan_test::Pluck;
    const auto silence = std::vector<double>(Rate / 5, 0.0);
    return scan_test::ToSamples(scan_test::Concat({
        silence,
        Pluck(82.41, Rate, Rate, 0.5),
        Pluck(110.0, Rate, Rate, 0.4),
        silence,
        Pluck(146.83, Rate, Rate * 7 / 10, 0.3),
        Pluck(196.0, Rate, Rate * 7 / 10, 0.3),
        Pluck(246.94, Rate, Rate * 7 / 10, 0.3),
        Pluck(329.63, Rate, Rate * 7 / 10, 0.2),
        std::vector<double>(1234, 0.01),
    }));
}

class WindowAgreement : public ::testing::TestWithParam<SessionSettings> {};

// The file is read sample for sample and every line is what the window's cycle
// code leaves after that block.
TEST_P(WindowAgreement, FileLinesEqualTheWindowsCycleOnTheSameBlocks) {
    const SessionSettings settings = GetParam();
    const Samples samples = SixStrings();
    scan_test::ScratchDir dir;
    const auto path = dir / "six.wav";
    scan_test::WriteNativeWav(path, samples);

    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_FALSE(file->ConversionNote());

    scan::ScanSession session(settings);
    std::vector<std::string> lines;
    std::array<std::int16_t, Block> block{};
    std::size_t at = 0;
    while (file->ReadBlock(block, error) == scan::AudioFile::Next::Block) {
        ASSERT_TRUE(std::equal(block.begin(), block.end(), samples.begin() + static_cast<std::ptrdiff_t>(at)))
            << "block " << lines.size() << " differs from the file's samples";
        at += Block;
        lines.push_back(scan::RowLine(session.Measure(block), true));
    }

    const std::vector<std::string> expected = WindowLines(samples, settings);
    ASSERT_EQ(lines.size(), samples.size() / Block);
    ASSERT_EQ(lines.size(), expected.size());
    std::set<int> items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]) << "block " << i;
        items.insert(std::atoi(Split(lines[i])[1].c_str()));
    }
    // With Auto the run goes through several strings, so the carried selection
    // is exercised; without it the item never moves.
    if (settings.Auto) {
        EXPECT_GE(items.size(), 4u);
    } else {
        EXPECT_EQ(items, std::set<int>{settings.Item});
    }
}

// Batches of blocks measured on several threads, in uneven batches and mixed
// with single blocks, leave every line and the carried state as block by block:
// the string the automatic choice moves to, the harmonic kept through silence.
TEST_P(WindowAgreement, BatchesOnThreadsGiveTheSameLines) {
    const SessionSettings settings = GetParam();
    const Samples samples = SixStrings();
    const std::vector<std::string> expected = WindowLines(samples, settings);
    const std::size_t blocks = samples.size() / Block;
    ASSERT_GT(blocks, 20u);

    for (const unsigned jobs : {2u, 5u, 64u}) {
        scan::ScanSession session(settings);
        scan::WorkerPool pool(jobs);
        std::vector<std::string> lines;
        std::size_t at = 0;
        const auto take = [&](std::size_t count) {
            const auto part = std::span(samples).subspan(at * Block, count * Block);
            for (const auto& row : session.MeasureBlocks(part, pool)) lines.push_back(scan::RowLine(row, true));
            at += count;
        };
        take(1);
        take(0);
        take(9);
        lines.push_back(scan::RowLine(session.Measure(std::span(samples).subspan(at++ * Block).first<Block>()), true));
        take(blocks - at);
        ASSERT_EQ(lines.size(), expected.size()) << jobs << " jobs";
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], expected[i]) << "block " << i << ", " << jobs << " jobs";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, WindowAgreement,
                         ::testing::Values(SessionSettings{0, false, 7}, SessionSettings{3, false, 20},
                                           SessionSettings{0, true, 7}, SessionSettings{5, true, 1}),
                         [](const auto& paramInfo) {
                             const SessionSettings& s = paramInfo.param;
                             return "item" + std::to_string(s.Item) + (s.Auto ? "_auto" : "") + "_sens" +
                                    std::to_string(s.Sensitivity);
                         });

// ---------------------------------------------------------------------------
// The lines themselves.

TEST(ScanLines, HeaderNamesTheColumnsAndTheResponsesHarmonicThenStep) {
    EXPECT_EQ(scan::HeaderLine(false), "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext");
    const auto fields = Split(scan::HeaderLine(true));
    ASSERT_EQ(fields.size(), 9u + 28u);
    EXPECT_EQ(fields[9], "r1-3");
    EXPECT_EQ(fields[12], "r1+0");
    EXPECT_EQ(fields[15], "r1+3");
    EXPECT_EQ(fields[16], "r2-3");
    EXPECT_EQ(fields[36], "r4+3");
}

TEST(ScanLines, RowShowsEveryFieldAndADashWithoutRedNeedle) {
    ScanRow row;
    row.Block = 12;
    row.Item = 2;
    row.Harmonic = 3;
    row.Step = -1;
    row.Peak = 1234567.25L;
    row.Purple = 61;
    row.Lamp = false;
    row.Next = 4;
    row.Response[2][2] = 1234567.25L;
    EXPECT_EQ(scan::RowLine(row, false), "12\t2\t3\t-1\t1234567.25\t61\t-\t0\t4");

    row.Step = 0;
    row.Red = 132;
    row.Lamp = true;
    row.Purple = 94;
    const auto fields = Split(scan::RowLine(row, true));
    ASSERT_EQ(fields.size(), 37u);
    EXPECT_EQ(fields[6], "132");
    EXPECT_EQ(fields[7], "1");
    EXPECT_EQ(fields[9 + 2 * 7 + 2], "1234567.25");  // r3-1
    EXPECT_EQ(fields[9], "0");
}

// The printed text names the 80-bit value: reading it back gives the same bits,
// also for values a double cannot hold.
TEST(ScanLines, ExtendedValuesReadBackExactly) {
    const long double values[] = {
        0.0L,
        1.0L + 1.0L / (1ULL << 63) * 2,  // one unit in the last place of 64 bits above 1
        544439.0L,
        3559680.0752741486067L,
        1.0L / 3.0L,
        123456789012345.678901L,
    };
    for (const long double v : values) {
        const std::string text = scan::ExtendedText(v);
        EXPECT_EQ(std::strtold(text.c_str(), nullptr), v) << text;
    }
    EXPECT_EQ(scan::ExtendedText(0.0L), "0");
    EXPECT_EQ(scan::ExtendedText(1.0L / 3.0L), "0.333333333333333333342");
}

// ---------------------------------------------------------------------------
// Blocks.

TEST(ScanBlocks, ALastPartialBlockIsNotMeasured) {
    const Samples samples = scan_test::ToSamples(scan_test::Pluck(110.0, Rate, 3 * Block + 2047, 0.5));
    const auto all = scan::ScanSamples(samples, {1, false, 7});
    const Samples three(samples.begin(), samples.begin() + 3 * Block);
    const auto whole = scan::ScanSamples(three, {1, false, 7});
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(whole.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].Block, static_cast<std::int64_t>(i));
        EXPECT_EQ(scan::RowLine(all[i], true), scan::RowLine(whole[i], true));
    }
    EXPECT_TRUE(scan::ScanSamples(Samples(Block - 1, 1000), {}).empty());
    EXPECT_EQ(scan::ScanSamples(Samples(Block, 0), {}).size(), 1u);
}

TEST(ScanBlocks, ANativeFileEndsAtItsLastFullBlock) {
    scan_test::ScratchDir dir;
    const auto path = dir / "tail.wav";
    scan_test::WriteNativeWav(path, Samples(2 * Block + 1, 7));
    std::string error;
    auto file = scan::AudioFile::Open(path.string(), error);
    ASSERT_TRUE(file) << error;
    std::array<std::int16_t, Block> block{};
    EXPECT_EQ(file->ReadBlock(block, error), scan::AudioFile::Next::Block);
    EXPECT_EQ(file->ReadBlock(block, error), scan::AudioFile::Next::Block);
    EXPECT_EQ(file->ReadBlock(block, error), scan::AudioFile::Next::End);
}

// A fresh tuner has no harmonic yet; silence keeps the last one found.
TEST(ScanBlocks, StartsFreshAndCarriesTheHarmonicThroughSilence) {
    const Samples samples = scan_test::ToSamples(scan_test::Concat({
        std::vector<double>(Block, 0.0),
        scan_test::Tone(110.0, Rate, Block, 0.5),
        std::vector<double>(Block, 0.0),
    }));
    const auto rows = scan::ScanSamples(samples, {1, false, 7});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(scan::RowLine(rows[0], false), "0\t1\t0\t-4\t0\t-12\t-\t0\t1");
    EXPECT_EQ(rows[1].Harmonic, 2);
    EXPECT_EQ(rows[1].Step, 0);
    EXPECT_EQ(scan::RowLine(rows[2], false), "2\t1\t2\t-4\t0\t-12\t-\t0\t1");
}

// ---------------------------------------------------------------------------
// Known tones.

struct StringCase {
    int item;
    int windowCycles;
    int windowLength;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << "item " << c.item; }

const StringCase Strings[] = {
    {0, 7, 1873}, {1, 5, 2005}, {2, 6, 1802}, {3, 9, 2025}, {4, 5, 1786}, {5, 7, 1873},
};

// The first cell, in the peak's scan order, whose reference makes `cycles`
// cycles per window.
std::pair<int, int> CellOf(int windowCycles, int cycles) {
    for (int h = 1; h <= 4; ++h)
        for (int s = -3; s <= 3; ++s)
            if (windowCycles * h + s == cycles) return {h, s};
    return {0, 0};
}

class ToneOnCell : public ::testing::TestWithParam<std::tuple<StringCase, int, int>> {};

// A steady tone at a cell's frequency lands on that cell in every block (the
// block's phase changes the peak, not the cell): the needle on the step's mark,
// the red needle and the lamp only in the centre step. Where two cells share a
// frequency the lower harmonic is reported.
TEST_P(ToneOnCell, MeasuresTheCellsHarmonicAndStep) {
    const auto [sc, harmonic, step] = GetParam();
    const int cycles = sc.windowCycles * harmonic + step;
    const double f = cycles * 22050.0 / sc.windowLength;
    const auto [h, s] = CellOf(sc.windowCycles, cycles);

    const Samples samples = scan_test::ToSamples(scan_test::Tone(f, Rate, 8 * Block, 0.6));
    const auto rows = scan::ScanSamples(samples, {sc.item, false, 1});
    ASSERT_EQ(rows.size(), 8u);
    for (const ScanRow& row : rows) {
        SCOPED_TRACE("block " + std::to_string(row.Block) + " at " + std::to_string(f) + " Hz");
        EXPECT_EQ(row.Harmonic, h);
        EXPECT_EQ(row.Step, s);
        // On the cell itself both neighbours answer alike: no fine offset.
        EXPECT_NEAR(row.Purple, 80 + 23 * s, 1);
        EXPECT_EQ(row.Lamp, s == 0);
        EXPECT_EQ(row.Red.has_value(), s == 0);
        if (s == 0) {
            EXPECT_NEAR(*row.Red, 80, 2);
        }
        EXPECT_EQ(row.Item, sc.item);
        EXPECT_EQ(row.Next, sc.item);
    }
}

std::string ToneName(const ::testing::TestParamInfo<ToneOnCell::ParamType>& info) {
    const int item = std::get<0>(info.param).item;
    const int h = std::get<1>(info.param);
    const int s = std::get<2>(info.param);
    return "item" + std::to_string(item) + "_h" + std::to_string(h) + "_s" + (s < 0 ? "m" : "p") +
           std::to_string(std::abs(s));
}

INSTANTIATE_TEST_SUITE_P(Strings, ToneOnCell,
                         ::testing::Combine(::testing::ValuesIn(Strings), ::testing::Values(1, 2, 4),
                                            ::testing::Values(-3, -1, 0, 2)),
                         ToneName);

// The sensitivity is the track bar's: a peak just below N x 77,777 is no signal.
TEST(ScanSensitivity, ThresholdFollowsThePosition) {
    const Samples samples = scan_test::ToSamples(scan_test::Tone(110.0, Rate, Block, 0.02));
    const auto base = scan::ScanSamples(samples, {1, false, 1});
    ASSERT_EQ(base.size(), 1u);
    ASSERT_EQ(base[0].Step, 0);
    const int atOrBelow = static_cast<int>(base[0].Peak / 77777);
    ASSERT_GE(atOrBelow, 1);
    ASSERT_LT(atOrBelow, 20) << "tone too loud for the test";

    const auto heard = scan::ScanSamples(samples, {1, false, atOrBelow});
    EXPECT_EQ(heard[0].Step, 0);
    EXPECT_TRUE(heard[0].Lamp);
    const auto missed = scan::ScanSamples(samples, {1, false, atOrBelow + 1});
    EXPECT_EQ(missed[0].Step, -4);
    EXPECT_EQ(missed[0].Harmonic, 2);
    EXPECT_EQ(missed[0].Purple, -12);
    EXPECT_FALSE(missed[0].Lamp);
    EXPECT_FALSE(missed[0].Red);
    EXPECT_EQ(missed[0].Peak, base[0].Peak);
}

// ---------------------------------------------------------------------------
// The automatic choice.

TEST(ScanAuto, SwitchesForTheFollowingBlocks) {
    const Samples samples = scan_test::ToSamples(scan_test::Concat({
        scan_test::Pluck(82.41, Rate, 6 * Block, 0.5),
        scan_test::Pluck(146.83, Rate, 6 * Block, 0.5),
    }));
    const auto rows = scan::ScanSamples(samples, {0, true, 7});
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i].Item, 0) << "block " << i;
    // The D pluck starts at block 6: that block is measured on E and moves the
    // selector; block 7 on is measured on D.
    EXPECT_EQ(rows[6].Item, 0);
    EXPECT_EQ(rows[6].Next, 2);
    for (std::size_t i = 7; i < 12; ++i) {
        EXPECT_EQ(rows[i].Item, 2) << "block " << i;
        // In tune, on the D's second or (its first overtone) fourth harmonic.
        EXPECT_EQ(rows[i].Step, 0) << "block " << i;
        EXPECT_TRUE(rows[i].Lamp) << "block " << i;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].Item, rows[i - 1].Next);
}

TEST(ScanAuto, HighEMovesToTheLowEItemAtTheFirstBlock) {
    const auto rows = scan::ScanSamples(Samples(2 * Block, 0), {5, true, 7});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Item, 5);
    EXPECT_EQ(rows[0].Next, 0);
    EXPECT_EQ(rows[1].Item, 0);
    EXPECT_EQ(rows[1].Next, 0);
    // Without Auto the high E item stays.
    const auto fixed = scan::ScanSamples(Samples(2 * Block, 0), {5, false, 7});
    EXPECT_EQ(fixed[1].Item, 5);
    EXPECT_EQ(fixed[1].Next, 5);
}

// ---------------------------------------------------------------------------
// The precise reading's column.

TEST(ScanCents, HeaderAndRowEndWithTheColumnOnlyWhenAskedFor) {
    EXPECT_EQ(scan::HeaderLine(false, true), "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext\tcents");
    EXPECT_EQ(scan::HeaderLine(false, false), scan::HeaderLine(false));
    const auto fields = Split(scan::HeaderLine(true, true));
    ASSERT_EQ(fields.size(), 9u + 28u + 1u);
    EXPECT_EQ(fields[36], "r4+3");
    EXPECT_EQ(fields[37], "cents");

    ScanRow row;
    row.Block = 3;
    row.Purple = 80;
    row.Cents = -1.274L;
    EXPECT_EQ(scan::RowLine(row, false, true), scan::RowLine(row, false) + "\t-1.27");
    EXPECT_EQ(Split(scan::RowLine(row, true, true)).back(), "-1.27");
    EXPECT_EQ(scan::RowLine(row, false, false), scan::RowLine(row, false));
    row.Cents.reset();
    EXPECT_EQ(scan::RowLine(row, false, true), scan::RowLine(row, false) + "\t-");
}

TEST(ScanCents, TwoDecimalsWithTheSign) {
    const struct {
        long double cents;
        const char* text;
    } cases[] = {
        {0.4L, "+0.40"},   {-1.274L, "-1.27"},   {1.275L, "+1.28"},   {-0.004L, "+0.00"},  {0.0L, "+0.00"},
        {0.005L, "+0.01"}, {-49.999L, "-50.00"}, {350.0L, "+350.00"}, {-0.0049L, "+0.00"}, {-0.0051L, "-0.01"},
    };
    for (const auto& c : cases) EXPECT_EQ(scan::CentsText(c.cents), c.text) << static_cast<double>(c.cents);
    EXPECT_EQ(scan::CentsText(std::nullopt), "-");
}

// The column is the reading a processor fed the same blocks one after the
// other gives, with the nominal pitch of the item each block was measured
// with; without the option no row has one.
TEST(ScanCents, EqualsThePreciseReadingFedBlockByBlock) {
    const Samples samples = scan_test::ToSamples(scan_test::Concat({
        scan_test::Pluck(110.0 * std::exp2(12.0 / 1200.0), Rate, 8 * Block, 0.5),
        scan_test::Pluck(329.63, Rate, 8 * Block, 0.5),
        std::vector<double>(3 * Block, 0.0),
    }));
    for (const bool autoChoice : {false, true}) {
        const auto rows = scan::ScanSamples(samples, {1, autoChoice, 7, true}, 3);
        measure::PrecisePitch precise;
        ASSERT_EQ(rows.size(), samples.size() / Block);
        for (std::size_t b = 0; b < rows.size(); ++b) {
            const auto want = precise.Feed(samples.data() + b * Block, measure::NominalFrequency(rows[b].Item));
            ASSERT_EQ(rows[b].Cents.has_value(), want.Valid) << "block " << b;
            if (want.Valid) {
                EXPECT_EQ(*rows[b].Cents, want.Cents) << "block " << b;
            }
        }
        for (const auto& row : scan::ScanSamples(samples, {1, autoChoice, 7, false}, 3)) EXPECT_FALSE(row.Cents);
    }
}

// With Auto the reading follows the string the choice settled on: the D after
// the A reads near its own pitch, not five semitones from the A's.
TEST(ScanCents, FollowsTheAutomaticChoice) {
    const Samples samples = scan_test::ToSamples(scan_test::Concat({
        scan_test::Pluck(110.0 * std::exp2(12.0 / 1200.0), Rate, 10 * Block, 0.5),
        scan_test::Pluck(146.8324 * std::exp2(-7.0 / 1200.0), Rate, 10 * Block, 0.5),
    }));
    const auto rows = scan::ScanSamples(samples, {0, true, 7, true});
    ASSERT_EQ(rows.size(), 20u);
    for (const std::size_t b : {6u, 8u, 9u}) {
        EXPECT_EQ(rows[b].Item, 1) << "block " << b;
        ASSERT_TRUE(rows[b].Cents) << "block " << b;
        EXPECT_NEAR(static_cast<double>(*rows[b].Cents), 12.0, 1.0) << "block " << b;
    }
    for (const std::size_t b : {16u, 18u, 19u}) {
        EXPECT_EQ(rows[b].Item, 2) << "block " << b;
        ASSERT_TRUE(rows[b].Cents) << "block " << b;
        EXPECT_NEAR(static_cast<double>(*rows[b].Cents), -7.0, 1.0) << "block " << b;
    }
}

}  // namespace
