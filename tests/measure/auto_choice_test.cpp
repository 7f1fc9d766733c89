// The automatic string choice: scores, the choice among them and the switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "measure/auto_choice.h"
#include "measure/cycle.h"
#include "support.h"

namespace {

using measure::SelectionState;
using measure_test::Block;
using measure_test::Tables;

constexpr int Strings = measure::ReferenceStrings;

struct Scores {
    long double v[Strings];
};

Scores ScoresOf(const Block& block) {
    Scores s{};
    measure::AutoScores(Tables(), block.data(), s.v);
    return s;
}

TEST(AutoScores, SilenceScoresZero) {
    const Scores s = ScoresOf(measure_test::Zeros());
    for (int r = 0; r < Strings; ++r) EXPECT_EQ(s.v[r], 0.0L) << r;
}

// The window runs from 0 to Length inclusive, and only samples with the parity
// of Length survive the alternating terms. A lone sample x at k therefore gives
// string r the sum over its harmonics of |x ref[Quarter + k]| and |x ref[k]|,
// divided by r + 7, when k <= Length and Length - k is even; otherwise 0.
class AutoScoresSpike : public ::testing::TestWithParam<int> {};

TEST_P(AutoScoresSpike, LoneSampleScoresByWindowAndParity) {
    const int k = GetParam();
    const std::int16_t x = -20000;
    const Scores s = ScoresOf(measure_test::Spike(k, x));
    for (int r = 0; r < Strings; ++r) {
        const auto& w = Tables().AutoWindow[r];
        long double expected = 0.0L;
        if (k <= w.Length && (w.Length - k) % 2 == 0) {
            long double shifted = 0.0L, plain = 0.0L;
            for (int h = 1; h <= 4; ++h) {
                shifted =
                    shifted + std::fabs(x * static_cast<long double>(Tables().AutoTable[r][h - 1][w.Quarter + k]));
                plain = plain + std::fabs(x * static_cast<long double>(Tables().AutoTable[r][h - 1][k]));
            }
            expected = (shifted + plain) / (r + 7);
            EXPECT_GT(expected, 0.0L) << "r " << r;  // the case must not be vacuous
        }
        EXPECT_EQ(s.v[r], expected) << "k " << k << " r " << r;
    }
}

// Lengths are 804 (E), 802 (A), 900 (D, G) and 714 (B).
INSTANTIATE_TEST_SUITE_P(Indices, AutoScoresSpike,
                         ::testing::Values(1, 2, 3, 713, 714, 715, 801, 802, 803, 804, 805, 899, 900, 901, 2047));

// Every score, to the bit, against the running sums of each harmonic worked
// out one row at a time as plainly as the arithmetic reads.
TEST(AutoScores, EveryScoreIsItsRowsOwnRunningSums) {
    Block extremes = measure_test::Zeros();
    for (int i = 0; i < measure_test::BlockSamples; ++i)
        extremes[static_cast<std::size_t>(i)] = (i % 5 < 2) ? -32768 : 32767;
    const Block blocks[] = {measure_test::Noise(3), measure_test::Noise(11, 100, 700), measure_test::Pluck(110.0L, 500),
                            measure_test::Pluck(246.94L, 0), extremes};
    int index = 0;
    for (const Block& b : blocks) {
        const Scores got = ScoresOf(b);
        for (int r = 0; r < Strings; ++r) {
            const auto& w = Tables().AutoWindow[r];
            long double shiftedTotal = 0.0L, plainTotal = 0.0L;
            for (int h = 1; h <= 4; ++h) {
                const float* row = Tables().AutoTable[r][h - 1];
                long double shiftedTerm = 0.0L, plainTerm = 0.0L, shiftedSum = 0.0L, plainSum = 0.0L;
                for (int i = 0; i <= w.Length; ++i) {
                    const long double x = b[static_cast<std::size_t>(i)];
                    shiftedTerm = x * static_cast<long double>(row[w.Quarter + i]) - shiftedTerm;
                    plainTerm = x * static_cast<long double>(row[i]) - plainTerm;
                    shiftedSum = shiftedSum + shiftedTerm;
                    plainSum = plainSum + plainTerm;
                }
                shiftedTotal = shiftedTotal + std::fabs(shiftedSum);
                plainTotal = plainTotal + std::fabs(plainSum);
            }
            const long double want = (shiftedTotal + plainTotal) / (r + 7);
            EXPECT_EQ(std::memcmp(&got.v[r], &want, 10), 0)
                << "block " << index << " string " << r << ": " << got.v[r] << " vs " << want;
        }
        ++index;
    }
}

struct Choice {
    const char* what;
    long double scores[Strings];
    int current;
    int expected;
};

void PrintTo(const Choice& c, std::ostream* os) { *os << c.what; }

class ChooseAutoString : public ::testing::TestWithParam<Choice> {};

TEST_P(ChooseAutoString, FirstHighestAboveThreshold) {
    const Choice c = GetParam();
    EXPECT_EQ(measure::ChooseAutoString(c.scores, c.current), c.expected);
}

const long double JustAbove = std::nextafter(57777.0L, 1e9L);

INSTANTIATE_TEST_SUITE_P(Cases, ChooseAutoString,
                         ::testing::Values(Choice{"AllZeroKeeps", {0, 0, 0, 0, 0}, 3, 3},
                                           Choice{"ExactlyThresholdSelectsNothing", {0, 0, 57777.0L, 0, 0}, 4, 4},
                                           Choice{"JustAboveThresholdSelects", {0, 0, JustAbove, 0, 0}, 4, 2},
                                           Choice{"BelowThresholdKeeps", {57000, 57776, 1000, 0, 57777}, 1, 1},
                                           Choice{"EqualHighestGoesToLowerString", {0, 60000, 0, 60000, 0}, 0, 1},
                                           Choice{"EqualHighestAllFive", {70000, 70000, 70000, 70000, 70000}, 4, 0},
                                           Choice{"LaterHigherOverridesEarlierAbove", {60000, 0, 70000, 0, 0}, 0, 2},
                                           Choice{"AboveButNotHighestNeverChosen", {0, 90000, 60000, 80000, 0}, 2, 1},
                                           Choice{"HighestLastWins", {58000, 59000, 60000, 61000, 62000}, 0, 4},
                                           Choice{"AboveThenEqualStaysFirst", {0, 0, 0, 65000, 65000}, 0, 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.what); });

// Records what the automatic choice asks of the window, and runs the real
// selection handler when asked to.
struct RecordingChoiceHost : measure::AutoChoiceHost {
    SelectionState& selection;
    int item;
    std::vector<std::string> calls;

    RecordingChoiceHost(SelectionState& s, int startItem) : selection(s), item(startItem) {}

    int SelectorItemIndex() override { return item; }
    void SetSelectorItemIndex(int i) override {
        item = i;
        calls.push_back("item " + std::to_string(i));
    }
    void ReselectString() override {
        calls.push_back("click");
        measure_test::RecordingSelectionHost sel;
        sel.item = item;
        measure::SelectString(selection, Tables(), sel, ".");
    }
    void ProcessMessages() override { calls.push_back("pass"); }
};

struct Session {
    std::unique_ptr<SelectionState> selection;
    RecordingChoiceHost host;
    explicit Session(int item) : selection(measure_test::Selected(item)), host(*selection, item) {}
    void Choose(const Block& block) { measure::AutomaticChoice(*selection, Tables(), block.data(), host); }
};

TEST(AutomaticChoice, HighEWithoutSignalMovesToLowEOnce) {
    Session s(5);
    ASSERT_EQ(s.selection->AutoString, 0);
    s.Choose(measure_test::Zeros());
    EXPECT_EQ(s.selection->AutoString, 0);
    EXPECT_EQ(s.host.item, 0);
    const std::vector<std::string> expected{"item 0", "click", "pass"};
    EXPECT_EQ(s.host.calls, expected);
    const auto lowE = measure_test::Selected(0);
    EXPECT_EQ(std::memcmp(s.selection.get(), lowE.get(), sizeof(SelectionState)), 0);

    s.host.calls.clear();
    s.Choose(measure_test::Zeros());  // stable from now on
    EXPECT_TRUE(s.host.calls.empty());
    EXPECT_EQ(s.host.item, 0);
}

TEST(AutomaticChoice, SilenceKeepsTheString) {
    for (int item = 0; item < 5; ++item) {
        Session s(item);
        s.Choose(measure_test::Zeros());
        EXPECT_EQ(s.selection->AutoString, item);
        EXPECT_TRUE(s.host.calls.empty()) << item;
    }
}

TEST(AutomaticChoice, SwitchSetsItemThenReselectsThenProcessesMessages) {
    Session s(0);                                 // low E selected
    s.Choose(measure_test::Pluck(146.8324L, 0));  // open D
    EXPECT_EQ(s.selection->AutoString, 2);
    const std::vector<std::string> expected{"item 2", "click", "pass"};
    EXPECT_EQ(s.host.calls, expected);
    EXPECT_EQ(s.selection->SelectedNote, 6);
    EXPECT_EQ(s.selection->WindowCycles, 6);
    EXPECT_EQ(measure::WindowOf(*s.selection, Tables()).WindowLength, 1802);
}

TEST(AutomaticChoice, ChosenStringAlreadySelectedDoesNothing) {
    Session s(2);
    const auto before = std::make_unique<SelectionState>(*s.selection);
    s.Choose(measure_test::Pluck(146.8324L, 0));
    EXPECT_EQ(s.selection->AutoString, 2);
    EXPECT_TRUE(s.host.calls.empty());
    EXPECT_EQ(std::memcmp(before.get(), s.selection.get(), sizeof(SelectionState)), 0);
}

// Plucked open strings (fundamental with overtones 1/2, 1/3 ... decaying).
// A, D and G sound their own harmonic-1 reference and the high E sits on the E
// rows, whatever part of the note the block catches. The low E and the B share
// overtones with each other's rows (247 and 494 Hz), and which one scores
// higher depends on the phase the block catches, so for them only the block
// at the pluck is asserted.
struct Pluck {
    const char* name;
    long double hz;
    int expected;
    bool anyOffset;
};

void PrintTo(const Pluck& p, std::ostream* os) { *os << p.name; }

class AutoChoicePluck : public ::testing::TestWithParam<Pluck> {};

TEST_P(AutoChoicePluck, ChoosesTheStringsReference) {
    const Pluck p = GetParam();
    std::vector<int> offsets{0};
    if (p.anyOffset)
        for (int off = 97; off < 11025; off += 389) offsets.push_back(off);
    for (int off : offsets) {
        const Scores s = ScoresOf(measure_test::Pluck(p.hz, off));
        EXPECT_EQ(measure::ChooseAutoString(s.v, -1), p.expected)
            << "offset " << off << " scores " << s.v[0] << " " << s.v[1] << " " << s.v[2] << " " << s.v[3] << " "
            << s.v[4];
    }
}

INSTANTIATE_TEST_SUITE_P(OpenStrings, AutoChoicePluck,
                         ::testing::Values(Pluck{"LowE", 82.4069L, 0, false}, Pluck{"A", 110.0L, 1, true},
                                           Pluck{"D", 146.8324L, 2, true}, Pluck{"G", 195.9977L, 3, true},
                                           Pluck{"B", 246.9417L, 4, false}, Pluck{"HighE", 329.6276L, 0, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
