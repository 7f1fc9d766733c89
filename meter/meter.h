// The tuning meter: the idle face and the measuring face drawn into the
// picture of the window's meter image, and the in-tune lamp beside it.
//
// The window keeps one MeterState for the whole run and calls DrawIdleMeter /
// DrawMeter with its image's current size; tests and the scan tool keep their
// own instances.
#pragma once

#include <cstdint>
#include <optional>

#include "measure/reading.h"
#include "meter/canvas.h"

namespace meter {

// The green lamp that lights while the string is in the centre step.
struct Lamp {
    virtual ~Lamp() = default;
    virtual void SetVisible(bool visible) = 0;
};

struct MeterState {
    // The image's picture: created at the image's size by the first drawing,
    // re-created only when that size changes.
    Canvas Picture;
    // The x of the last needle tip drawn: the red one after a centre-step
    // cycle, else the purple one.
    std::int32_t NeedleX = 0;
};

// What one DrawMeter call put on the face, taken from the drawing itself.
struct MeterFace {
    std::int32_t PurpleTipX = 0;          // purple needle ends at (PurpleTipX, 5)
    std::optional<std::int32_t> RedTipX;  // centre step only: red needle's end
    bool LampShown = false;               // what the lamp was set to
};

// Gray field with a black needle lying toward the far left. The lamp is left
// as it is. width and height are the image's (161 x 97 as designed); negative
// values count as 0.
void DrawIdleMeter(MeterState& meter, int width, int height);

// The measuring face for one cycle's reading: white field, guide lines, the
// purple needle at the detune step refined by its neighbours, in the centre
// step the red fine needle and the lamp lit (else the lamp hidden), and the
// centre marks on top. lamp may be null when there is no lamp to drive.
//
// When BestStep is -3..3, BestHarmonic is 1..4 and that harmonic's response at
// BestStep is the largest of its neighbours and positive (the measurement's
// sensitivity threshold guarantees it). A reading without a harmonic (before
// the first peak) draws the needles at their coarse positions.
MeterFace DrawMeter(MeterState& meter, const measure::Reading& reading, int width, int height, Lamp* lamp);

}  // namespace meter
