// How often the precise readout takes a new figure. The needles and the lamp
// follow every block; the figure beside them would change on nearly every
// block of a held note (its tenth of a cent wavers), which is harder to read
// than a figure that stands for a moment, and each change repaints the field.
// So the readout holds its figure for up to HoldBlocks blocks (about 0.37 s,
// under three changes a second), and takes a new one at once when a reading
// starts or stops, the string changes, the lamp goes on or off, or the purple
// needle has moved more than a pixel from where the figure puts it: the
// figure never disagrees with the lamp, nor visibly with the needle.
#pragma once

#include <cstdint>
#include <optional>

#include "meter/meter.h"

namespace app {

class ReadoutPace {
public:
    static constexpr int HoldBlocks = 4;

    // One block's reading as the precise face drew it: whether the readout
    // says it now. When it does, it is what the readout says from then on.
    bool Due(int item, std::optional<std::int32_t> tenths, const meter::MeterFace& face);
    // The readout was set to something else (a note with no reading, a
    // message): the next block's reading is shown at once.
    void Forget() { known_ = false; }

private:
    bool known_ = false;
    int item_ = -1;
    std::optional<std::int32_t> tenths_;
    meter::MeterFace face_;
    int blocks_ = 0;  // since the figure was taken
};

}  // namespace app
