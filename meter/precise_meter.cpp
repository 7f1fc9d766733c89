#include "meter/precise_meter.h"

#include <algorithm>

#include "measure/reading.h"
#include "meter/face_parts.h"

namespace meter {

namespace {

// half * tenths / span, to the nearest pixel (halves away from the centre),
// the reading held to the span.
std::int32_t Offset(std::int32_t tenths, std::int32_t span, int half) {
    const std::int64_t n = std::int64_t{std::clamp(tenths, -span, span)} * half;
    const std::int64_t q = (n >= 0 ? n + span / 2 : n - span / 2) / span;
    return static_cast<std::int32_t>(q);
}

}  // namespace

MeterFace DrawPreciseMeter(MeterState& meter, std::optional<std::int32_t> tenths, int width, int height, Lamp* lamp) {
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    Canvas& c = meter.Picture;
    c.SetSize(w, h);
    const int half = w / 2;
    MeterFace face;

    // No reading: where the classic face puts a block without signal.
    meter.NeedleX = tenths ? half + Offset(*tenths, PurpleSpanTenths, half)
                           : static_cast<std::int32_t>(std::int64_t{w} * measure::NoSignalStep / 7 + half);
    face.PurpleTipX = DrawFieldAndPurpleNeedle(c, w, h, meter.NeedleX);

    if (tenths && *tenths >= -RedSpanTenths && *tenths <= RedSpanTenths) {
        meter.NeedleX = half + Offset(*tenths, RedSpanTenths, half);
        face.RedTipX = DrawRedNeedle(c, w, h, meter.NeedleX);
    }
    face.LampShown = tenths && *tenths >= -LampTenths && *tenths <= LampTenths;
    if (lamp) lamp->SetVisible(face.LampShown);

    DrawCentreMarks(c, w, h);
    return face;
}

}  // namespace meter
