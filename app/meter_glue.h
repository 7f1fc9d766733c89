// The window's meter: the one meter state of the run, drawn into Image1, with
// Shape1 as its lamp.
#pragma once

#include <cstdint>
#include <optional>

#include "measure/reading.h"
#include "meter/meter.h"

class QWidget;

namespace app {

class MeterImage;

meter::MeterState& Meter();

void DrawIdleMeter(MeterImage& image);
meter::MeterFace DrawMeter(MeterImage& image, const measure::Reading& reading, QWidget* lamp);
// The precise face for a reading in tenths of a cent (none: no reading).
meter::MeterFace DrawPreciseMeter(MeterImage& image, std::optional<std::int32_t> tenths, QWidget* lamp);

}  // namespace app
