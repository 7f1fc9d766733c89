#include "measure/cycle.h"

#include <cmath>

#include "measure/rounding.h"

namespace measure {

CycleWindow WindowOf(const SelectionState& selection, const NoteTables& tables) {
    CycleWindow w{};
    w.WindowLength = WindowLengthOf(selection.WindowCycles, tables.NoteFreq[selection.SelectedNote]);
    w.QuarterOffset = Round(w.WindowLength * 0.25L);
    return w;
}

namespace {

// The running terms subtract their previous value (x * ref - term), so in each
// sum only the samples of one parity survive; kept exactly as the tuner has
// always measured. Every term and sum is an 80-bit extended value.
long double CorrelateRow(const float* row, std::int32_t length, std::int32_t quarter,
                         const std::int16_t* work) {
    long double shiftedTerm = 0.0L, plainTerm = 0.0L, shiftedSum = 0.0L, plainSum = 0.0L;
    const float* shifted = row + quarter;
    for (std::int32_t i = 0; i < length; ++i) {
        const long double x = work[i];
        shiftedTerm = x * static_cast<long double>(shifted[i]) - shiftedTerm;
        plainTerm = x * static_cast<long double>(row[i]) - plainTerm;
        shiftedSum = shiftedSum + shiftedTerm;
        plainSum = plainSum + plainTerm;
    }
    return std::fabs(shiftedSum) + std::fabs(plainSum);
}

}  // namespace

void CorrelationGrid(const SelectionState& selection, CycleWindow window,
                     const std::int16_t* work, Reading& reading) {
    for (int h = 1; h <= 4; ++h)
        for (int s = MinStep; s <= MaxStep; ++s)
            reading.R(h, s) = CorrelateRow(selection.DetuneTable[h - 1][s - MinStep],
                                           window.WindowLength, window.QuarterOffset, work);
}

void FindPeak(Reading& reading) {
    reading.PeakResponse = 0.0L;
    for (int h = 1; h <= 4; ++h) {
        for (int s = MinStep; s <= MaxStep; ++s) {
            if (reading.PeakResponse < reading.R(h, s)) {
                reading.PeakResponse = reading.R(h, s);
                reading.BestHarmonic = h;
                reading.BestStep = s;
            }
        }
    }
}

void ApplySensitivity(Reading& reading, int position) {
    const std::int32_t threshold = position * SensitivityUnit;
    if (reading.PeakResponse < threshold) reading.BestStep = NoSignalStep;
}

void MeasureBlock(const SelectionState& selection, const NoteTables& tables,
                  const std::int16_t* work, int sensitivityPosition, Reading& reading) {
    CorrelationGrid(selection, WindowOf(selection, tables), work, reading);
    FindPeak(reading);
    ApplySensitivity(reading, sensitivityPosition);
}

}  // namespace measure
