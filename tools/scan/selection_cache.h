// The selection of each selector item, built once per run: a file switches
// strings far more often than a player clicks, and the rebuild of the
// references would otherwise dominate a scan with the automatic choice.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "measure/note_table.h"
#include "measure/selection.h"

namespace scan {

class SelectionCache {
public:
    explicit SelectionCache(const measure::NoteTables& tables);

    // The selection as the selector's click leaves it for `item` (0..5): built
    // by that click the first time, afterwards its AutoString set back to what
    // the click set, as every other field is the click's own for the item.
    measure::SelectionState& Select(int item);

private:
    const measure::NoteTables& tables_;
    std::array<std::unique_ptr<measure::SelectionState>, measure::SelectorItems> states_;
    std::array<std::int32_t, measure::SelectorItems> clickedAutoString_{};
};

}  // namespace scan
