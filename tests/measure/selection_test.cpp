// Picking a string: note, window, readout, and the 28 detune references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "measure/cycle.h"
#include "measure/selection.h"
#include "support.h"

namespace {

using measure::SelectionState;
using measure_test::RecordingSelectionHost;
using measure_test::Selected;
using measure_test::Tables;

constexpr long double Pi = std::numbers::pi_v<long double>;

// Maps harmonic h from 1 to 4 and step from -3 to 3 onto table indices, so (2, -3) is
// DetuneTable[1][0]. The pointer leads into s and lives no longer than s does.
const float* Row(const SelectionState& s, int h, int step) { return s.DetuneTable[h - 1][step + 3]; }

// Compares bytes, so it is stricter than comparing floats: a zero of the other sign counts as a
// difference.
bool SameTable(const SelectionState& a, const SelectionState& b) {
    return std::memcmp(a.DetuneTable, b.DetuneTable, sizeof a.DetuneTable) == 0;
}

// What one selector item must produce. quarterOffset is a quarter of windowLength rounded down:
// 1873 / 4 = 468.25 gives 468, and 1802 / 4 = 450.5 gives 450.
struct Item {
    int item;
    int note;
    int autoString;
    int windowCycles;
    int windowLength;
    int quarterOffset;
    const char* readout;
    const char* commaReadout;
};

// Items 0 and 5 expect the same values throughout, autoString included. The comma column differs
// from the point column only where the centre has a fraction, so the rows for A and G hold the
// same text twice.
const Item Items[] = {
    {0, 8, 0, 7, 1873, 468, "  626         E   659.3Hz         692", "  626         E   659,3Hz         692"},
    {1, 1, 1, 5, 2005, 501, "  418         A   440Hz         462", "  418         A   440Hz         462"},
    {2, 6, 2, 6, 1802, 450, "  558         D   587.3Hz         617", "  558         D   587,3Hz         617"},
    {3, 11, 3, 9, 2025, 506, "  745         G   784Hz         823", "  745         G   784Hz         823"},
    {4, 3, 4, 5, 1786, 446, "  469         B   493.9Hz         519", "  469         B   493,9Hz         519"},
    {5, 8, 0, 7, 1873, 468, "  626         E   659.3Hz         692", "  626         E   659,3Hz         692"},
};

void PrintTo(const Item& it, std::ostream* os) { *os << "item " << it.item; }

class SelectionItem : public ::testing::TestWithParam<Item> {};

TEST_P(SelectionItem, SetsNoteStringAndWindow) {
    const Item it = GetParam();
    const auto s = Selected(it.item);
    EXPECT_EQ(s->SelectedNote, it.note);
    EXPECT_EQ(s->AutoString, it.autoString);
    EXPECT_EQ(s->WindowCycles, it.windowCycles);
    const measure::CycleWindow w = measure::WindowOf(*s, Tables());
    EXPECT_EQ(w.WindowLength, it.windowLength);
    EXPECT_EQ(w.QuarterOffset, it.quarterOffset);
}

TEST_P(SelectionItem, ShowsPleaseWaitThenTheReadout) {
    const Item it = GetParam();
    SelectionState s;
    RecordingSelectionHost host;
    host.item = it.item;
    measure::SelectString(s, Tables(), host, ".");
    // The waiting text has to be set before the pass, since the pass is what lets the window show
    // it; the readout replaces it only at the end.
    const std::vector<std::string> expected{"text:Please Wait...", "pass", std::string("text:") + it.readout};
    EXPECT_EQ(host.events, expected);
    EXPECT_EQ(host.readout.size(), std::strlen(it.readout));
    // Notes 1 and 11 have whole-number centres. "440" is two characters shorter than "659.3" and
    // the gaps around it do not grow to make up for it, hence 35 against 37.
    EXPECT_EQ(host.readout.size(), it.note == 1 || it.note == 11 ? 35u : 37u);
}

TEST_P(SelectionItem, CommaLocaleMarksTheCentreFraction) {
    const Item it = GetParam();
    SelectionState s;
    RecordingSelectionHost host;
    host.item = it.item;
    measure::SelectString(s, Tables(), host, ",");
    EXPECT_EQ(host.readout, it.commaReadout);
}

// Steps before the pass have already run when other handlers get to see the state.
TEST_P(SelectionItem, NoteAndCyclesAreSetWhenThePassRuns) {
    const Item it = GetParam();
    SelectionState s;
    RecordingSelectionHost host;
    host.item = it.item;
    std::string textDuringPass;
    // The -1 values match no item, so the test also fails if the pass never runs the hook.
    int noteDuringPass = -1, cyclesDuringPass = -1;
    // The hook runs inside SelectString, from ProcessMessages, and reads the state and the readout
    // as they stand halfway through the selection.
    host.duringPass = [&] {
        textDuringPass = host.readout;
        noteDuringPass = s.SelectedNote;
        cyclesDuringPass = s.WindowCycles;
    };
    measure::SelectString(s, Tables(), host, ".");
    EXPECT_EQ(textDuringPass, "Please Wait...");
    EXPECT_EQ(noteDuringPass, it.note);
    EXPECT_EQ(cyclesDuringPass, it.windowCycles);
}

TEST_P(SelectionItem, EveryRowStartsAtZero) {
    const auto s = Selected(GetParam().item);
    for (int h = 1; h <= 4; ++h)
        for (int step = -3; step <= 3; ++step) EXPECT_EQ(Row(*s, h, step)[0], 0.0f) << h << "," << step;
}

// Row (h, s) holds WindowCycles*h + s cycles per window: 2n - 1 zero crossings
// inside the window, and every entry m is the library's extended sine of
// 2 n m pi / WindowLength rounded to float (the quick sine must not change one).
TEST_P(SelectionItem, RowsHoldTheirCycleCountPerWindow) {
    const Item it = GetParam();
    const auto s = Selected(it.item);
    const int wl = it.windowLength;
    for (int h = 1; h <= 4; ++h) {
        for (int step = -3; step <= 3; ++step) {
            // For E, harmonic 1 and step -3 give n = 7 - 3 = 4 cycles per window.
            const int n = it.windowCycles * h + step;
            const float* row = Row(*s, h, step);
            // A sine of n cycles is zero at multiples of wl / 2n. The range starts at 1 and stops
            // at wl - 1, which leaves out the zeros at both window ends, so n = 4 counts 7
            // changes.
            EXPECT_EQ(measure_test::SignChanges(row, 1, wl - 1), 2 * n - 1) << h << "," << step;
            // Runs over the whole row and not just the window, because the quarter-shifted reading
            // uses entries past the window's end.
            for (int m = 0; m < measure::DetuneRowLength; ++m) {
                // The product 2 * n * m is exact integer arithmetic before the cast. With n at
                // most 9 * 4 + 3 = 39 it fits an int for any row below 27 million entries.
                // Multiplying or dividing in another order could change the last bits of the phase
                // and so the rounded float.
                const long double phase = static_cast<long double>(2 * n * m) * Pi / wl;
                ASSERT_EQ(row[m], static_cast<float>(std::sin(phase))) << h << "," << step << " m " << m;
            }
        }
    }
}

TEST_P(SelectionItem, SelectingAgainLeavesTheSameState) {
    const Item it = GetParam();
    SelectionState s;
    RecordingSelectionHost host;
    // Pairs items 0 with 3, 1 with 4 and 2 with 5. It never pairs 0 with 5, whose states are equal
    // and would hide a leftover value.
    host.item = (it.item + 3) % 6;  // some other string first
    measure::SelectString(s, Tables(), host, ".");
    host.item = it.item;
    measure::SelectString(s, Tables(), host, ".");
    const auto fresh = Selected(it.item);
    // The comparison covers the whole object, so a field or row entry kept from the earlier string
    // shows up wherever it sits.
    EXPECT_EQ(std::memcmp(&s, fresh.get(), sizeof s), 0);
    // Picks the same item once more, so anything that adds up or toggles between two equal
    // selections would show.
    measure::SelectString(s, Tables(), host, ".");
    EXPECT_EQ(std::memcmp(&s, fresh.get(), sizeof s), 0);
    EXPECT_EQ(host.readout, it.readout);
}

// The build in parts, as the scan runs it on several threads: the click's
// fields, then the rows in any order, over another string's selection, leave
// exactly what the click leaves.
TEST_P(SelectionItem, StartThenEveryRowInAnyOrderLeavesWhatTheClickLeaves) {
    const Item it = GetParam();
    // Starts from another string's finished state, so a row or field that the parts fail to write
    // keeps a wrong value. The offset of 2 never pairs the two E items either.
    const auto s = Selected((it.item + 2) % 6);
    // Has to come before the rows: BuildDetuneRow is not told the item, so it can learn the string
    // only from what this call leaves in the state.
    measure::StartSelection(*s, Tables(), it.item);
    // The two loops together visit each row once, first from the last row down in steps of two,
    // then the ones between. With 28 rows that is 27, 25 down to 1, then 26, 24 down to 0.
    for (int row = measure::DetuneRows - 1; row >= 0; row -= 2) measure::BuildDetuneRow(*s, Tables(), row);
    for (int row = measure::DetuneRows - 2; row >= 0; row -= 2) measure::BuildDetuneRow(*s, Tables(), row);
    EXPECT_EQ(std::memcmp(s.get(), Selected(it.item).get(), sizeof *s), 0);
}

INSTANTIATE_TEST_SUITE_P(Items, SelectionItem, ::testing::ValuesIn(Items),
                         [](const auto& paramInfo) { return "Item" + std::to_string(paramInfo.param.item); });

TEST(Selection, LowAndHighEAreTheSameInEverything) {
    const auto low = Selected(0);
    const auto high = Selected(5);
    EXPECT_EQ(std::memcmp(low.get(), high.get(), sizeof(SelectionState)), 0);
    EXPECT_TRUE(SameTable(*low, *high));
}

// E: cycle counts 4..31 each once.
TEST(Selection, LowERowOneZeroHasSevenCyclesPer1873Samples) {
    const auto s = Selected(0);
    const float* row = Row(*s, 1, 0);
    // Half a cycle is 1873 / 14, about 133.8 samples, so 134 and 268 lie just past the first two
    // sign changes, where the values are small. 1872 is the last sample of the window.
    for (int m : {1, 134, 268, 1000, 1872}) {
        EXPECT_EQ(row[m], static_cast<float>(std::sin(static_cast<long double>(2 * 7 * m) * Pi / 1873))) << m;
    }
    EXPECT_EQ(measure_test::SignChanges(row, 1, 1872), 13);
}

// Two rows of one item whose cycle counts, WindowCycles * h + s, are equal. Item 1 has 5 cycles,
// so (1, 2) gives 5 + 2 = 7 and (2, -3) gives 10 - 3 = 7.
struct SharedRows {
    int item;
    int h1, s1, h2, s2;
};

void PrintTo(const SharedRows& p, std::ostream* os) {
    *os << "item " << p.item << " (" << p.h1 << ", " << p.s1 << ") = (" << p.h2 << ", " << p.s2 << ")";
}

class SelectionSharedRow : public ::testing::TestWithParam<SharedRows> {};

TEST_P(SelectionSharedRow, EqualCycleCountsGiveIdenticalRows) {
    const SharedRows p = GetParam();
    const auto s = Selected(p.item);
    // An equal count means an equal phase at each entry, so the rows must agree bit for bit over
    // their full length and not just inside the window.
    EXPECT_EQ(std::memcmp(Row(*s, p.h1, p.s1), Row(*s, p.h2, p.s2), sizeof(float) * measure::DetuneRowLength), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, SelectionSharedRow,
                         ::testing::Values(SharedRows{1, 1, 2, 2, -3}, SharedRows{1, 2, 2, 3, -3},
                                           SharedRows{1, 3, 2, 4, -3}, SharedRows{1, 1, 3, 2, -2},
                                           SharedRows{1, 2, 3, 3, -2}, SharedRows{1, 3, 3, 4, -2},
                                           SharedRows{4, 1, 2, 2, -3}, SharedRows{4, 3, 3, 4, -2},
                                           SharedRows{2, 1, 3, 2, -3}, SharedRows{2, 2, 3, 3, -3},
                                           SharedRows{2, 3, 3, 4, -3}));

// With 7 (E) and 9 (G) cycles per harmonic no two rows share a count.
TEST(Selection, EAndGRowsAreAllDifferent) {
    // Steps reach 3 either way, so harmonics need at least 7 cycles between them to stay apart.
    // With 7 the counts run 4 to 10, then 11 to 17, without a gap; with 9 they leave gaps.
    for (int item : {0, 3}) {
        const auto s = Selected(item);
        // Numbers the 28 rows straight through, harmonic a / 7 and step index a % 7, and compares
        // each pair once, 378 per item.
        for (int a = 0; a < 28; ++a)
            for (int b = a + 1; b < 28; ++b)
                EXPECT_NE(std::memcmp(s->DetuneTable[a / 7][a % 7], s->DetuneTable[b / 7][b % 7],
                                      sizeof(float) * measure::DetuneRowLength),
                          0)
                    << "item " << item << " rows " << a << " " << b;
    }
}

// A click on the selector handled in the "Please Wait..." pass runs a whole
// selection there; the outer one then finishes with the nested one's note.
TEST(Selection, SelectionInsideThePassWins) {
    SelectionState s;
    RecordingSelectionHost host;
    host.item = 1;  // A: 5 cycles
    // The host clears the hook before running it, so the pass of the nested selection finds none
    // and the nesting stops at one level.
    host.duringPass = [&] {
        host.item = 3;  // G: 9 cycles
        measure::SelectString(s, Tables(), host, ".");
    };
    measure::SelectString(s, Tables(), host, ".");
    const auto g = Selected(3);
    EXPECT_EQ(s.SelectedNote, 11);
    EXPECT_EQ(s.AutoString, 3);
    EXPECT_EQ(s.WindowCycles, 9);
    EXPECT_TRUE(SameTable(s, *g));
    EXPECT_EQ(host.readout, "  745         G   784Hz         823");
    // The nested selection writes its waiting text and its readout inside the outer pass. The
    // outer one then writes the G readout again, which shows that it takes the note from the state
    // after the pass and not from the item it began with.
    const std::vector<std::string> expected{"text:Please Wait...",
                                            "pass",
                                            "text:Please Wait...",
                                            "pass",
                                            "text:  745         G   784Hz         823",
                                            "text:  745         G   784Hz         823"};
    EXPECT_EQ(host.events, expected);
}

}  // namespace
