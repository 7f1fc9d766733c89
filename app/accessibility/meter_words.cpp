#include "app/accessibility/meter_words.h"

#include <algorithm>

namespace app {

MeterSaying IdleSaying() { return MeterSaying{}; }

MeterSaying SayingOf(std::int32_t step, const meter::MeterFace& face, int width) {
    MeterSaying s;
    // The lamp decides "in tune", as it does for a sighted user.
    if (face.LampShown) {
        s.face = MeterSaying::Face::InTune;
        if (face.RedTipX) {
            const std::int32_t centre = std::max(width, 0) / 2;
            s.lean = static_cast<std::int8_t>((*face.RedTipX > centre) - (*face.RedTipX < centre));
        }
        return s;
    }
    if (step <= -4) {
        s.face = MeterSaying::Face::NoSignal;
    } else if (step < 0) {
        s.face = MeterSaying::Face::Flat;
        s.steps = static_cast<std::int8_t>(std::min<std::int32_t>(-step, 3));
    } else if (step > 0) {
        s.face = MeterSaying::Face::Sharp;
        s.steps = static_cast<std::int8_t>(std::min<std::int32_t>(step, 3));
    } else {
        // The centre step always lights the lamp; a face that says otherwise
        // is still nearest to in tune.
        s.face = MeterSaying::Face::InTune;
    }
    return s;
}

std::string MeterWords(const MeterSaying& saying) {
    const auto steps = [](int n) { return std::to_string(n) + (n == 1 ? " step" : " steps"); };
    switch (saying.face) {
    case MeterSaying::Face::Off:
        return "off";
    case MeterSaying::Face::NoSignal:
        return "no signal";
    case MeterSaying::Face::Flat:
        return "flat, " + steps(saying.steps);
    case MeterSaying::Face::Sharp:
        return "sharp, " + steps(saying.steps);
    case MeterSaying::Face::InTune:
        if (saying.lean < 0) return "in tune, red needle slightly flat";
        if (saying.lean > 0) return "in tune, red needle slightly sharp";
        return "in tune, red needle centred";
    }
    return "off";
}

}  // namespace app
