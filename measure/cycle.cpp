#include "measure/cycle.h"

#include <cmath>

#include "measure/rounding.h"
#include "measure/running_sums.h"

namespace measure {

CycleWindow WindowOf(const SelectionState& selection, const NoteTables& tables) {
    CycleWindow w{};
    w.WindowLength = WindowLengthOf(selection.WindowCycles, tables.NoteFreq[selection.SelectedNote]);
    w.QuarterOffset = Round(w.WindowLength * 0.25L);
    return w;
}

void CorrelationGrid(const SelectionState& selection, CycleWindow window, const std::int16_t* work, Reading& reading) {
    // The running terms subtract their previous value (x * ref - term), so in
    // each sum only the samples of one parity survive; kept exactly as the
    // tuner has always measured. Per row: the shifted chain, then the plain.
    constexpr int Rows = Harmonics * Steps;
    const float* refs[2 * Rows];
    for (int k = 0; k < Rows; ++k) {
        const float* row = selection.DetuneTable[k / Steps][k % Steps];
        refs[2 * k] = row + window.QuarterOffset;
        refs[2 * k + 1] = row;
    }
    long double sums[2 * Rows];
    RunningSums(refs, 2 * Rows, window.WindowLength, work, sums);
    for (int k = 0; k < Rows; ++k)
        reading.Response[k / Steps][k % Steps] = std::fabs(sums[2 * k]) + std::fabs(sums[2 * k + 1]);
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

void MeasureBlock(const SelectionState& selection, const NoteTables& tables, const std::int16_t* work,
                  int sensitivityPosition, Reading& reading) {
    CorrelationGrid(selection, WindowOf(selection, tables), work, reading);
    FindPeak(reading);
    ApplySensitivity(reading, sensitivityPosition);
}

}  // namespace measure
