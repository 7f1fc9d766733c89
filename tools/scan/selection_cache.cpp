/*
 * Keeps one built selection per selector item: StartBuilding sets the state up and hands back its
 * detune rows as pool work, which has to run before the state is used, and Select does both.
 */
#include "tools/scan/selection_cache.h"

namespace scan {

SelectionCache::SelectionCache(const measure::NoteTables& tables) : tables_(tables) {}

PoolWork SelectionCache::StartBuilding(int item) {
    const auto index = static_cast<std::size_t>(item);
    auto& state = states_.at(index);
    if (state) return {};
    // The click's note and cycle count; its readout is no file's concern.
    state = std::make_unique<measure::SelectionState>();
    measure::StartSelection(*state, tables_, item);
    clickedAutoString_[index] = state->AutoString;
    // The work may run after this call returns: the state sits on the heap and its slot isn't
    // reassigned.
    measure::SelectionState& built = *state;
    return {measure::DetuneRows,
            [this, &built](std::size_t row) { measure::BuildDetuneRow(built, tables_, static_cast<int>(row)); }};
}

measure::SelectionState& SelectionCache::Select(int item, WorkerPool& pool) {
    const PoolWork build = StartBuilding(item);
    pool.Run(build.count, build.work);
    const auto index = static_cast<std::size_t>(item);
    auto& state = states_.at(index);
    state->AutoString = clickedAutoString_[index];
    return *state;
}

}  // namespace scan
