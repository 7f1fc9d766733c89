// One measurement cycle's computation on a block: the correlation with the 28
// detune references, the peak and the sensitivity threshold. The window's loop
// and the scan tool both run exactly this.
#pragma once

#include <cstdint>

#include "measure/note_table.h"
#include "measure/reading.h"
#include "measure/selection.h"

namespace measure {

inline constexpr std::int32_t SensitivityUnit = 77777;

struct CycleWindow {
    std::int32_t WindowLength;
    std::int32_t QuarterOffset;
};

// Worked out afresh every cycle from the selection as it stands.
CycleWindow WindowOf(const SelectionState& selection, const NoteTables& tables);

// Response[h][s] := |sum of shifted terms| + |sum of plain terms| over the window.
void CorrelationGrid(const SelectionState& selection, CycleWindow window, const std::int16_t* work, Reading& reading);

// The strongest response; of equal maxima the lower harmonic, then the lower step.
void FindPeak(Reading& reading);

// Below position x 77,777 there is no signal.
void ApplySensitivity(Reading& reading, int position);

// Window, grid, peak and threshold: the cycle up to the automatic choice.
void MeasureBlock(const SelectionState& selection, const NoteTables& tables, const std::int16_t* work,
                  int sensitivityPosition, Reading& reading);

}  // namespace measure
