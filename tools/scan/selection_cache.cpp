#include "tools/scan/selection_cache.h"

namespace scan {

namespace {

// The selector's click without a window: the item is given, no readout is
// shown and there are no messages to pass.
class ItemHost final : public measure::SelectionHost {
public:
    explicit ItemHost(int item) : item_(item) {}
    int SelectorItemIndex() override { return item_; }
    void SetReadoutText(const std::string&) override {}
    void ProcessMessages() override {}

private:
    int item_;
};

// A file has no readout to show; the separator only shapes that text.
const std::string ReadoutSeparator = ".";

}  // namespace

SelectionCache::SelectionCache(const measure::NoteTables& tables) : tables_(tables) {}

measure::SelectionState& SelectionCache::Select(int item) {
    const auto index = static_cast<std::size_t>(item);
    auto& state = states_.at(index);
    if (!state) {
        state = std::make_unique<measure::SelectionState>();
        ItemHost host(item);
        measure::SelectString(*state, tables_, host, ReadoutSeparator);
        clickedAutoString_[index] = state->AutoString;
    }
    state->AutoString = clickedAutoString_[index];
    return *state;
}

}  // namespace scan
