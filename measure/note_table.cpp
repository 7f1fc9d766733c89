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

void BuildAutoReferences(NoteTables& tables) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    for (int r = 0; r < ReferenceStrings; ++r) {
        const long double f = tables.NoteFreq[StringNote[r]];
        const std::int32_t periods2 = Round(44100 / f);  // two periods of f, in samples
        const std::int32_t c = 1024 / periods2;
        tables.AutoWindow[r].Length = periods2 * c;
        tables.AutoWindow[r].Quarter = Round(tables.AutoWindow[r].Length * 0.25L);
        const std::int32_t p = Round((c * 44100) / (f * 2));
        for (int h = 1; h <= 4; ++h) {
            for (int j = 0; j < AutoRowLength; ++j) {
                const long double phase = static_cast<long double>(2 * c * h * j) * pi / p;
                tables.AutoTable[r][h - 1][j] = static_cast<float>(ReferenceSine(phase));
            }
        }
    }
}

}  // namespace measure
