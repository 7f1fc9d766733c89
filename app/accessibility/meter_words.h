// What the tuning meter shows, in words for a listener. Pure and Qt-free: the
// window reduces each drawing to a MeterSaying (a few small integers, cheap to
// compare block after block) and builds the words only when the saying changes.
#pragma once

#include <cstdint>
#include <string>

#include "meter/meter.h"

namespace app {

struct MeterSaying {
    enum class Face : std::uint8_t { Off, NoSignal, Flat, Sharp, InTune };
    Face face = Face::Off;
    // Flat and Sharp: how many detune steps from the centre (1..3).
    std::int8_t steps = 0;
    // InTune: which side of the centre line the red needle ends, -1, 0 or +1.
    std::int8_t lean = 0;
    bool operator==(const MeterSaying&) const = default;
};

// The idle face.
MeterSaying IdleSaying();

// A measuring face: the detune step of the reading it was drawn from (-3..3,
// or -4 for no signal), what the drawing reported, and the image's width
// (the centre line stands at width / 2).
MeterSaying SayingOf(std::int32_t step, const meter::MeterFace& face, int width);

// "off", "no signal", "flat, 2 steps", "sharp, 1 step",
// "in tune, red needle slightly flat", "in tune, red needle centred", ...
std::string MeterWords(const MeterSaying& saying);

}  // namespace app
