#include "measure/note_table.h"

#include <cmath>
#include <numbers>

#include "measure/reference_sine.h"
#include "measure/rounding.h"

namespace measure {

void BuildNoteTable(NoteTables& tables) {
    const long double ratio = std::exp(std::log(2.0L) / 12.0L);
    tables.NoteFreq[1] = 110.0L;
    for (int k = 1; k <= NoteCount - 1; ++k) tables.NoteFreq[k + 1] = tables.NoteFreq[k] * ratio;
}

namespace {

// Two periods of the string's frequency, in samples, and how many of them fit
// in the longest window.
struct AutoPeriods {
    std::int32_t periods2;
    std::int32_t count;
};

AutoPeriods PeriodsOf(const NoteTables& tables, int string) {
    const long double f = tables.NoteFreq[StringNote[string]];
    const std::int32_t periods2 = Round(44100 / f);
    return {periods2, 1024 / periods2};
}

}  // namespace

void BuildAutoWindows(NoteTables& tables) {
    for (int r = 0; r < ReferenceStrings; ++r) {
        const AutoPeriods p = PeriodsOf(tables, r);
        tables.AutoWindow[r].Length = p.periods2 * p.count;
        tables.AutoWindow[r].Quarter = Round(tables.AutoWindow[r].Length * 0.25L);
    }
}

void BuildAutoReferenceRow(NoteTables& tables, int row) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    const int r = row / 4;
    const int h = row % 4 + 1;
    const long double f = tables.NoteFreq[StringNote[r]];
    const std::int32_t c = PeriodsOf(tables, r).count;
    const std::int32_t p = Round((c * 44100) / (f * 2));
    float* out = tables.AutoTable[r][h - 1];
    for (int j = 0; j < AutoRowLength; ++j) {
        const long double phase = static_cast<long double>(2 * c * h * j) * pi / p;
        out[j] = static_cast<float>(ReferenceSine(phase));
    }
}

void BuildAutoReferences(NoteTables& tables) {
    BuildAutoWindows(tables);
    for (int row = 0; row < AutoReferenceRows; ++row) BuildAutoReferenceRow(tables, row);
}

}  // namespace measure
