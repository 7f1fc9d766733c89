#include "measure/auto_choice.h"

#include <cmath>

namespace measure {

void AutoScores(const NoteTables& tables, const std::int16_t* work,
                long double scores[ReferenceStrings]) {
    for (int r = 0; r < ReferenceStrings; ++r) {
        const std::int32_t length = tables.AutoWindow[r].Length;
        const std::int32_t quarter = tables.AutoWindow[r].Quarter;
        long double shiftedTotal = 0.0L, plainTotal = 0.0L;
        for (int h = 1; h <= 4; ++h) {
            const float* row = tables.AutoTable[r][h - 1];
            const float* shifted = row + quarter;
            long double shiftedTerm = 0.0L, plainTerm = 0.0L, shiftedSum = 0.0L, plainSum = 0.0L;
            // Both ends included: Length + 1 samples.
            for (std::int32_t i = 0; i <= length; ++i) {
                const long double x = work[i];
                shiftedTerm = x * static_cast<long double>(shifted[i]) - shiftedTerm;
                plainTerm = x * static_cast<long double>(row[i]) - plainTerm;
                shiftedSum = shiftedSum + shiftedTerm;
                plainSum = plainSum + plainTerm;
            }
            shiftedTotal = shiftedTotal + std::fabs(shiftedSum);
            plainTotal = plainTotal + std::fabs(plainSum);
        }
        scores[r] = (shiftedTotal + plainTotal) / (r + 7);
    }
}

std::int32_t ChooseAutoString(const long double scores[ReferenceStrings], std::int32_t current) {
    long double best = 0.0L;
    std::int32_t chosen = current;
    for (int r = 0; r < ReferenceStrings; ++r) {
        if (best < scores[r]) {
            best = scores[r];
            if (best > AutoScoreThreshold) chosen = r;
        }
    }
    return chosen;
}

void FollowAutoChoice(SelectionState& selection, const long double scores[ReferenceStrings],
                      AutoChoiceHost& host) {
    selection.AutoString = ChooseAutoString(scores, selection.AutoString);
    if (host.SelectorItemIndex() != selection.AutoString) {
        host.SetSelectorItemIndex(selection.AutoString);
        host.RadioGroup1Click();
        host.ProcessMessages();
    }
}

void AutomaticChoice(SelectionState& selection, const NoteTables& tables,
                     const std::int16_t* work, AutoChoiceHost& host) {
    long double scores[ReferenceStrings];
    AutoScores(tables, work, scores);
    FollowAutoChoice(selection, scores, host);
}

}  // namespace measure
