#include "control/block_order.h"

#include <type_traits>

#include "format/capture_format.h"

namespace control {

BlockOrder::Place BlockOrder::Take(wavein::DWORD_PTR start) noexcept {
    static_assert(std::is_unsigned_v<wavein::DWORD_PTR>);
    const bool first = !started_;
    const wavein::DWORD_PTR expected = next_;
    if (!first && start != expected) {
        // Positions only grow; the difference taken as signed also holds
        // across the counter's wrap.
        if (static_cast<std::make_signed_t<wavein::DWORD_PTR>>(start - expected) < 0) return Place::Seen;
    }
    started_ = true;
    next_ = start + static_cast<wavein::DWORD_PTR>(format::BlockSamples);
    return first || start == expected ? Place::Next : Place::AfterGap;
}

}  // namespace control
