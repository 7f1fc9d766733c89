// The precise reading beside the classic one: after every block, the pitch of
// the string being measured (the selector's item, which Auto moves), from the
// same work buffer. Its history belongs to one string and one stream: a new
// start or another item begins it afresh.
#pragma once

#include <cstdint>

#include "measure/precise_pitch.h"

namespace control {

struct PreciseMeasure {
    // Whether the host reads it; a host that does not is spared its cost
    // (about a third of the classic cycle's).
    bool wanted = true;
    measure::PrecisePitch pitch;
    // The last block's reading.
    measure::PreciseReading reading;
    // The selector item the reading and the history are of; -1 until the
    // first block after a start.
    int item = -1;
    // Another item Auto has chosen, and for how many blocks in a row.
    int pendingItem = -1;
    int pendingBlocks = 0;
};

// Recording starts: the next block begins a new history, and until then
// there is no reading.
void RestartPrecise(PreciseMeasure& precise);

// Blocks that Auto's choice must hold a new string before the reading
// follows it: on a steady string the classic choice moves away for a block
// now and then and back, and each move would start the reading afresh.
inline constexpr int AutoHoldBlocks = 3;

// One block, for the selector item being measured; nothing unless wanted.
// With byAuto (the item is Auto's choice), a new item is taken once it has
// held for AutoHoldBlocks blocks; until then the string read so far goes
// on being read. The reading names its own item.
void MeasurePrecise(PreciseMeasure& precise, const std::int16_t* block, int item, bool byAuto = false);

}  // namespace control
