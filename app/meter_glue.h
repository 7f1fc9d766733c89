// The window's meter: the one meter state of the run, drawn into Image1, with
// Shape1 as its lamp.
#pragma once

#include "measure/reading.h"
#include "meter/meter.h"

class QWidget;

namespace app {

class MeterImage;

meter::MeterState& Meter();

void DrawIdleMeter(MeterImage& image);
meter::MeterFace DrawMeter(MeterImage& image, const measure::Reading& reading, QWidget* lamp);

}  // namespace app
