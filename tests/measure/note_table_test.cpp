// The semitone table and the fixed references of the automatic string choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "measure/note_table.h"
#include "measure/rounding.h"
#include "support.h"

namespace {

using measure_test::Tables;

constexpr long double Pi = std::numbers::pi_v<long double>;
// 2^(1/12), written out far beyond extended precision so the compiler rounds it once.
constexpr long double SemitoneRatio = 1.0594630943592952645618252949463417007792L;

TEST(NoteTable, FirstEntryIsExactly110) { EXPECT_EQ(Tables().NoteFreq[1], 110.0L); }

struct NoteRow {
    int index;
    const char* name;
    long double hz;  // as printed, 4 decimals
};

void PrintTo(const NoteRow& n, std::ostream* os) { *os << "note " << n.index; }

class NoteTableRow : public ::testing::TestWithParam<NoteRow> {};

TEST_P(NoteTableRow, NameAndFrequencyToFourDecimals) {
    const NoteRow row = GetParam();
    EXPECT_STREQ(measure::NoteNames[row.index], row.name);
    EXPECT_NEAR(static_cast<double>(Tables().NoteFreq[row.index]), static_cast<double>(row.hz), 0.00005);
}

INSTANTIATE_TEST_SUITE_P(Semitones, NoteTableRow,
                         ::testing::Values(NoteRow{1, "A", 110.0000L}, NoteRow{2, "A#", 116.5409L},
                                           NoteRow{3, "B", 123.4708L}, NoteRow{4, "C", 130.8128L},
                                           NoteRow{5, "C#", 138.5913L}, NoteRow{6, "D", 146.8324L},
                                           NoteRow{7, "D#", 155.5635L}, NoteRow{8, "E", 164.8138L},
                                           NoteRow{9, "F", 174.6141L}, NoteRow{10, "F#", 184.9972L},
                                           NoteRow{11, "G", 195.9977L}, NoteRow{12, "G#", 207.6523L}),
                         [](const auto& paramInfo) { return "Note" + std::to_string(paramInfo.param.index); });

// Each entry is the previous one times one and the same ratio, that ratio being
// 2^(1/12) to extended precision (its last bit may come either way).
TEST(NoteTable, BuiltBySuccessiveProductsOfOneSemitoneRatio) {
    const auto& t = Tables();
    bool reproduced = false;
    for (long double rho : {std::nextafter(SemitoneRatio, 0.0L), SemitoneRatio, std::nextafter(SemitoneRatio, 2.0L)}) {
        bool all = true;
        for (int k = 1; k <= 11; ++k) all = all && t.NoteFreq[k + 1] == t.NoteFreq[k] * rho;
        reproduced = reproduced || all;
    }
    EXPECT_TRUE(reproduced) << "no ratio within one unit of 2^(1/12) rebuilds the table";
}

// Eleven roundings against one power: only the last bits may differ.
TEST(NoteTable, EntriesAgreeWithDirectPowersUpToTheLastBits) {
    const auto& t = Tables();
    for (int k = 1; k <= 12; ++k) {
        const long double direct = 110.0L * std::pow(2.0L, (k - 1) / 12.0L);
        const long double ulp = std::nextafter(direct, 1000.0L) - direct;
        EXPECT_LE(std::fabs(t.NoteFreq[k] - direct), 16 * ulp) << "note " << k;
    }
}

TEST(NoteTable, StringNotesAreEADGB) {
    EXPECT_EQ(measure::StringNote[0], 8);
    EXPECT_EQ(measure::StringNote[1], 1);
    EXPECT_EQ(measure::StringNote[2], 6);
    EXPECT_EQ(measure::StringNote[3], 11);
    EXPECT_EQ(measure::StringNote[4], 3);
}

struct AutoReference {
    int r;
    const char* name;
    int R;  // samples in two periods of the string's table frequency
    int c;  // double periods in 1,024 samples
    int length;
    int quarter;
    int P;  // samples in c periods
    long double harmonic1Hz;
    int highestRead;
};

void PrintTo(const AutoReference& a, std::ostream* os) { *os << "reference string " << a.name; }

class AutoReferenceRow : public ::testing::TestWithParam<AutoReference> {};

TEST_P(AutoReferenceRow, WindowFollowsFromTheStringFrequency) {
    const AutoReference a = GetParam();
    const long double f = Tables().NoteFreq[measure::StringNote[a.r]];
    EXPECT_EQ(measure::Round(44100 / f), a.R);
    EXPECT_EQ(1024 / a.R, a.c);
    EXPECT_EQ(measure::Round((a.c * 44100) / (f * 2)), a.P);
    EXPECT_EQ(Tables().AutoWindow[a.r].Length, a.length);
    EXPECT_EQ(Tables().AutoWindow[a.r].Length, a.R * a.c);
    EXPECT_EQ(Tables().AutoWindow[a.r].Quarter, a.quarter);
}

TEST_P(AutoReferenceRow, HighestEntryReadFitsInTheRow) {
    const AutoReference a = GetParam();
    const auto& w = Tables().AutoWindow[a.r];
    EXPECT_EQ(w.Length + w.Quarter, a.highestRead);
    EXPECT_LE(w.Length + w.Quarter, 1280);
}

TEST_P(AutoReferenceRow, EveryRowStartsAtZero) {
    const AutoReference a = GetParam();
    for (int h = 1; h <= 4; ++h) EXPECT_EQ(Tables().AutoTable[a.r][h - 1][0], 0.0f) << "h " << h;
}

// Every entry j holds the library's extended sine of 2 c h j pi / P rounded
// to float.
TEST_P(AutoReferenceRow, EntriesAreTheRoundedExtendedSine) {
    const AutoReference a = GetParam();
    for (int h = 1; h <= 4; ++h) {
        for (int j = 0; j < measure::AutoRowLength; ++j) {
            const long double phase = static_cast<long double>(2 * a.c * h * j) * Pi / a.P;
            ASSERT_EQ(Tables().AutoTable[a.r][h - 1][j], static_cast<float>(std::sin(phase)))
                << "h " << h << " j " << j;
        }
    }
}

// c h cycles every P samples: over 2P samples the wave crosses zero 4 c h - 1
// times inside, so harmonic h runs at h times the harmonic-1 frequency.
TEST_P(AutoReferenceRow, RowsRunAtTheirHarmonicOfTheStringFrequency) {
    const AutoReference a = GetParam();
    EXPECT_NEAR(static_cast<double>(22050.0L * a.c / a.P), static_cast<double>(a.harmonic1Hz), 0.005);
    for (int h = 1; h <= 4; ++h)
        EXPECT_EQ(measure_test::SignChanges(Tables().AutoTable[a.r][h - 1], 1, 2 * a.P - 1), 4 * a.c * h - 1)
            << "h " << h;
}

// The build in parts, as the scan runs it on several threads: the windows,
// then the rows in any order, over a table of other values, give exactly the
// tables the start builds.
TEST(AutoReferences, WindowsThenEveryRowInAnyOrderGiveTheStartsTables) {
    auto t = std::make_unique<measure::NoteTables>();
    std::memset(t->AutoTable, 0x7f, sizeof t->AutoTable);
    measure::BuildNoteTable(*t);
    measure::BuildAutoWindows(*t);
    for (int row = measure::AutoReferenceRows - 1; row >= 0; row -= 2) measure::BuildAutoReferenceRow(*t, row);
    for (int row = measure::AutoReferenceRows - 2; row >= 0; row -= 2) measure::BuildAutoReferenceRow(*t, row);
    EXPECT_EQ(std::memcmp(t->AutoWindow, Tables().AutoWindow, sizeof t->AutoWindow), 0);
    EXPECT_EQ(std::memcmp(t->AutoTable, Tables().AutoTable, sizeof t->AutoTable), 0);
}

INSTANTIATE_TEST_SUITE_P(ReferenceStrings, AutoReferenceRow,
                         ::testing::Values(AutoReference{0, "E", 268, 3, 804, 201, 401, 164.96L, 1005},
                                           AutoReference{1, "A", 401, 2, 802, 200, 401, 109.98L, 1002},
                                           AutoReference{2, "D", 300, 3, 900, 225, 451, 146.67L, 1125},
                                           AutoReference{3, "G", 225, 4, 900, 225, 450, 196.00L, 1125},
                                           AutoReference{4, "B", 357, 2, 714, 178, 357, 123.53L, 892}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
