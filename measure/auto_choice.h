// The automatic string choice: which of the five reference strings the block
// sounds most like, and the switch of the selector to it.
#pragma once

#include <cstdint>

#include "measure/note_table.h"
#include "measure/selection.h"

namespace measure {

inline constexpr long double AutoScoreThreshold = 57777.0L;

// Score of each reference string for the block: the summed magnitudes over its
// four harmonics divided by r + 7.
void AutoScores(const NoteTables& tables, const std::int16_t* work, long double scores[ReferenceStrings]);

// The first string with the highest score, when that score exceeds 57,777;
// otherwise the string given.
std::int32_t ChooseAutoString(const long double scores[ReferenceStrings], std::int32_t current);

// What the choice needs of the window when it moves the selector.
struct AutoChoiceHost {
    virtual ~AutoChoiceHost() = default;
    virtual int SelectorItemIndex() = 0;
    virtual void SetSelectorItemIndex(int item) = 0;
    // The selector's click handler, run directly.
    virtual void ReselectString() = 0;
    virtual void ProcessMessages() = 0;
};

// Updates AutoString from the block's scores and, when it differs from the
// selector's item, moves the selector and reselects.
void FollowAutoChoice(SelectionState& selection, const long double scores[ReferenceStrings], AutoChoiceHost& host);

// The block's scores, then FollowAutoChoice.
void AutomaticChoice(SelectionState& selection, const NoteTables& tables, const std::int16_t* work,
                     AutoChoiceHost& host);

}  // namespace measure
