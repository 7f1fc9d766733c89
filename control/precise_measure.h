// The precise reading beside the classic one: after every block, the pitch of
// the string being measured (the selector's item, which Auto moves), from the
// same work buffer. Its history belongs to one string and one stream: a new
// start or another item begins it afresh.
#pragma once

#include <cstdint>

#include "measure/precise_pitch.h"

namespace control {

struct PreciseMeasure {
    // Whether the host reads it. A block of it costs about as much as the
    // classic cycle's, so a window that shows only the classic face leaves
    // it out and measures at the load it always had.
    bool wanted = true;
    measure::PrecisePitch pitch;
    // The last block's reading.
    measure::PreciseReading reading;
    // The selector item the reading and the history are of; -1 until the
    // first block after a start.
    int item = -1;
};

// Recording starts: the next block begins a new history, and until then
// there is no reading.
void RestartPrecise(PreciseMeasure& precise);

// One block, for the selector item being measured; nothing unless wanted.
void MeasurePrecise(PreciseMeasure& precise, const std::int16_t* block, int item);

}  // namespace control
