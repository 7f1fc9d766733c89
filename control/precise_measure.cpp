#include "control/precise_measure.h"

namespace control {

void RestartPrecise(PreciseMeasure& precise) {
    precise.item = -1;
    precise.pendingItem = -1;
    precise.pendingBlocks = 0;
    precise.reading = {};
}

void MeasurePrecise(PreciseMeasure& precise, const std::int16_t* block, int item, bool byAuto) {
    if (!precise.wanted) return;
    if (byAuto && precise.item >= 0 && item != precise.item) {
        precise.pendingBlocks = item == precise.pendingItem ? precise.pendingBlocks + 1 : 1;
        precise.pendingItem = item;
        if (precise.pendingBlocks < AutoHoldBlocks) item = precise.item;
    } else {
        precise.pendingItem = -1;
        precise.pendingBlocks = 0;
    }
    if (item != precise.item) {
        precise.pitch.Reset();
        precise.item = item;
        precise.pendingItem = -1;
        precise.pendingBlocks = 0;
    }
    const long double nominal = measure::NominalFrequency(item);
    // No string to measure against (the selector without an item).
    if (nominal <= 0.0L) {
        precise.reading = {};
        return;
    }
    precise.reading = precise.pitch.Feed(block, nominal);
}

}  // namespace control
