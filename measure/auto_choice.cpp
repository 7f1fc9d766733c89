/*
 * Scores each reference string against one block and moves the selector to the best match.
 * AutoScores feeds ChooseAutoString, whose result is kept in AutoString and serves as the fallback
 * for the next block.
 */
#include "measure/auto_choice.h"

#include <cmath>

#include "measure/running_sums.h"

namespace measure {

void AutoScores(const NoteTables& tables, const std::int16_t* work, long double scores[ReferenceStrings]) {
    for (int r = 0; r < ReferenceStrings; ++r) {
        const std::int32_t length = tables.AutoWindow[r].Length;
        const std::int32_t quarter = tables.AutoWindow[r].Quarter;
        // Per harmonic: the shifted chain, then the plain.
        const float* refs[2 * 4];
        for (int h = 1; h <= 4; ++h) {
            // Harmonic h fills slots 2(h - 1) and 2(h - 1) + 1, so h = 3 uses 4 and 5. The shifted
            // chain is read up to index Quarter + Length, which the table must hold.
            refs[2 * (h - 1)] = tables.AutoTable[r][h - 1] + quarter;
            refs[2 * (h - 1) + 1] = tables.AutoTable[r][h - 1];
        }
        long double sums[2 * 4];
        // Both ends included: Length + 1 samples.
        RunningSums(refs, 2 * 4, length + 1, work, sums);
        long double shiftedTotal = 0.0L, plainTotal = 0.0L;
        for (int h = 1; h <= 4; ++h) {
            shiftedTotal = shiftedTotal + std::fabs(sums[2 * (h - 1)]);
            plainTotal = plainTotal + std::fabs(sums[2 * (h - 1) + 1]);
        }
        // The divisor grows with the index, 7 for r = 0 and 8 for r = 1, so equal totals favour
        // the lower index.
        scores[r] = (shiftedTotal + plainTotal) / (r + 7);
    }
}

std::int32_t ChooseAutoString(const long double scores[ReferenceStrings], std::int32_t current) {
    long double best = 0.0L;
    std::int32_t chosen = current;
    for (int r = 0; r < ReferenceStrings; ++r) {
        // Strictly less, so a tie keeps the earlier string. Were the threshold 10, scores of 4, 25
        // and 12 would choose index 1, while 4, 6 and 5 would leave the current one.
        if (best < scores[r]) {
            best = scores[r];
            if (best > AutoScoreThreshold) chosen = r;
        }
    }
    return chosen;
}

void FollowAutoChoice(SelectionState& selection, const long double scores[ReferenceStrings], AutoChoiceHost& host) {
    selection.AutoString = ChooseAutoString(scores, selection.AutoString);
    // Compared with the selector itself, so one moved elsewhere is brought back to AutoString even
    // when no score passes the threshold.
    if (host.SelectorItemIndex() != selection.AutoString) {
        host.SetSelectorItemIndex(selection.AutoString);
        host.ReselectString();
        host.ProcessMessages();
    }
}

void AutomaticChoice(SelectionState& selection, const NoteTables& tables, const std::int16_t* work,
                     AutoChoiceHost& host) {
    long double scores[ReferenceStrings];
    AutoScores(tables, work, scores);
    FollowAutoChoice(selection, scores, host);
}

}  // namespace measure
