#include "meter/meter.h"

#include <algorithm>

#include "measure/rounding.h"
#include "meter/face_parts.h"

namespace meter {

namespace {

constexpr Color Gray = Rgb(128, 128, 128);
constexpr Color Black = Rgb(0, 0, 0);

constexpr int PurpleGain = 27;
constexpr int RedGain = 77;

// The geometry is 32-bit integer arithmetic; wrap like it instead of
// overflowing on absurd inputs.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(v); }

// Round((R[s+1] - R[s-1]) * gain / R[s]) in extended precision, in exactly that
// order: the needle must land where the extended arithmetic puts it, also on
// exact halves. measure::Round is lrint, which in the default rounding mode
// (to nearest, never changed by the program) sends a half to the even
// neighbour; std::round would send 38.5 to 39 instead of 38.
std::int32_t Offset(const measure::Reading& reading, int step, int gain) {
    const int h = reading.BestHarmonic;
    if (h < 1 || h > measure::Harmonics) return 0;  // no peak yet: no responses to compare
    const long double lower = reading.R(h, step - 1);
    const long double upper = reading.R(h, step + 1);
    const long double centre = reading.R(h, step);
    return measure::Round((upper - lower) * gain / centre);
}

}  // namespace

void DrawIdleMeter(MeterState& meter, int width, int height) {
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    Canvas& c = meter.Picture;
    c.SetSize(w, h);
    const int half = w / 2;

    c.SetBrushColor(Gray);
    c.FillRect(0, 0, w, h);
    c.SetPenColor(Black);
    c.SetPenWidth(3);
    c.MoveTo(half, h - 5);
    c.LineTo(-10, 5);
}

MeterFace DrawMeter(MeterState& meter, const measure::Reading& reading, int width, int height, Lamp* lamp) {
    const int w = std::max(width, 0);
    const int h = std::max(height, 0);
    const std::int32_t step = reading.BestStep;
    Canvas& c = meter.Picture;
    c.SetSize(w, h);
    const int half = w / 2;
    MeterFace face;

    // Coarse position; C++ division truncates toward zero like the scale's div.
    meter.NeedleX = Wrap32(std::int64_t{Wrap32(std::int64_t{w} * step) / 7} + half);
    // Fine offset from the two neighbouring steps (none at the outer steps or
    // without signal).
    if (step > measure::MinStep && step < measure::MaxStep) {
        meter.NeedleX = Wrap32(std::int64_t{meter.NeedleX} + Offset(reading, step, PurpleGain));
    }

    face.PurpleTipX = DrawFieldAndPurpleNeedle(c, w, h, meter.NeedleX);

    if (step == 0) {
        if (lamp) lamp->SetVisible(true);
        face.LampShown = true;
        // The fine needle starts from the purple tip, so it shows both offsets.
        meter.NeedleX = Wrap32(std::int64_t{meter.NeedleX} + Offset(reading, 0, RedGain));
        face.RedTipX = DrawRedNeedle(c, w, h, meter.NeedleX);
    } else {
        if (lamp) lamp->SetVisible(false);
        face.LampShown = false;
    }

    DrawCentreMarks(c, w, h);
    return face;
}

}  // namespace meter
