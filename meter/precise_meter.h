// The precise face: the measuring face's field, guide lines and centre marks,
// with its needles placed by a reading in cents instead of the detune steps.
// The purple needle spans PurpleSpanTenths either side of the centre line
// across the meter's half width; within RedSpanTenths the red needle shows,
// the same half width spanning that much; the lamp lights within LampTenths.
// Without a reading the face is the classic one without signal. Readings come
// in tenths of a cent, as the readout shows them, so that the lamp and the
// figure beside it agree.
#pragma once

#include <cstdint>
#include <optional>

#include "meter/meter.h"

namespace meter {

inline constexpr std::int32_t PurpleSpanTenths = 500;  // 50 cents
inline constexpr std::int32_t RedSpanTenths = 50;      // 5 cents
inline constexpr std::int32_t LampTenths = 20;         // 2 cents

// tenths: the reading, negative = flat; none for no reading. Beyond a span a
// needle stays at its edge. lamp may be null.
MeterFace DrawPreciseMeter(MeterState& meter, std::optional<std::int32_t> tenths, int width, int height, Lamp* lamp);

}  // namespace meter
