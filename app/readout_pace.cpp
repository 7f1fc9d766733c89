#include "app/readout_pace.h"

#include <cstdlib>

namespace app {

bool ReadoutPace::Due(int item, std::optional<std::int32_t> tenths, const meter::MeterFace& face) {
    ++blocks_;
    const bool due =
        !known_ || item != item_ || tenths.has_value() != tenths_.has_value() ||
        (tenths && (face.LampShown != face_.LampShown ||
                    std::abs(std::int64_t{face.PurpleTipX} - face_.PurpleTipX) > 1 || blocks_ >= HoldBlocks));
    if (!due) return false;
    known_ = true;
    item_ = item;
    tenths_ = tenths;
    face_ = face;
    blocks_ = 0;
    return true;
}

}  // namespace app
