#include "control/precise_measure.h"

namespace control {

void RestartPrecise(PreciseMeasure& precise) {
    precise.item = -1;
    precise.reading = {};
}

void MeasurePrecise(PreciseMeasure& precise, const std::int16_t* block, int item) {
    if (!precise.wanted) return;
    if (item != precise.item) {
        precise.pitch.Reset();
        precise.item = item;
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
