// The selection of each selector item, built once per run: a file switches
// strings far more often than a player clicks, and the rebuild of the
// references would otherwise dominate a scan with the automatic choice.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "measure/note_table.h"
#include "measure/selection.h"
#include "tools/scan/worker_pool.h"

namespace scan {

class SelectionCache {
public:
    explicit SelectionCache(const measure::NoteTables& tables);

    // The selection as the selector's click leaves it for `item` (0..5): built
    // the first time, its references on the pool's threads, afterwards its
    // AutoString set back to what the click set, as every other field is the
    // click's own for the item.
    measure::SelectionState& Select(int item, WorkerPool& pool);

    // Select's first build, as work for one pass of the pool that the caller
    // may share with other work: the item's selection is ready once the
    // pass is done. Nothing when the item is built already.
    PoolWork StartBuilding(int item);

private:
    const measure::NoteTables& tables_;
    std::array<std::unique_ptr<measure::SelectionState>, measure::SelectorItems> states_;
    std::array<std::int32_t, measure::SelectorItems> clickedAutoString_{};
};

}  // namespace scan
