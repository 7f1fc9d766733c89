/*
 * Turns a drawing of the meter into a small comparable saying, the saying into words, and decides
 * when a new saying is due. SayingOf and MeterWords depend on their arguments alone; MeterPace
 * holds the state, comparing each saying with the previous drawing's and with the one last told.
 * Times come from the caller and must be from one steady clock.
 */
#include "app/accessibility/meter_words.h"

#include <algorithm>

namespace app {

namespace {

// Tens of pixels, to the nearest, halves away from the centre.
std::int8_t RedValue(std::int32_t offset) {
    // Division truncates toward zero, so a negative offset is rounded as a positive one and
    // negated: 14 gives 1, 15 gives 2, -15 gives -2. The clamp keeps a far needle, say 120 pixels,
    // at 9, short of the 10 that means one step.
    const std::int32_t tens = offset >= 0 ? (offset + 5) / 10 : -((-offset + 5) / 10);
    return static_cast<std::int8_t>(std::clamp<std::int32_t>(tens, -9, 9));
}

}  // namespace

MeterSaying IdleSaying() { return MeterSaying{}; }

MeterSaying SayingOf(std::int32_t step, const meter::MeterFace& face, int width) {
    MeterSaying s;
    // The lamp decides "in tune", as it does for a sighted user.
    if (face.LampShown) {
        s.face = MeterSaying::Face::InTune;
        s.value = 0;
        // With a width of 201 the centre is 100, so a tip at 77 is 23 pixels to the left and gives
        // -2. Without a red tip the value stays 0.
        if (face.RedTipX) s.value = RedValue(*face.RedTipX - std::max(width, 0) / 2);
        return s;
    }
    if (step <= -4) {
        // steps and value keep their defaults, 0 and -40.
        s.face = MeterSaying::Face::NoSignal;
    } else if (step < 0) {
        s.face = MeterSaying::Face::Flat;
        s.steps = static_cast<std::int8_t>(std::min<std::int32_t>(-step, 3));
        s.value = static_cast<std::int8_t>(-10 * s.steps);
    } else if (step > 0) {
        s.face = MeterSaying::Face::Sharp;
        // A step beyond 3 is told as 3: step 5 gives the value 30.
        s.steps = static_cast<std::int8_t>(std::min<std::int32_t>(step, 3));
        s.value = static_cast<std::int8_t>(10 * s.steps);
    } else {
        // The centre step always lights the lamp; a face that says otherwise
        // is still nearest to in tune.
        s.face = MeterSaying::Face::InTune;
        s.value = 0;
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
        if (saying.value < 0) return "in tune, red needle slightly flat";
        if (saying.value > 0) return "in tune, red needle slightly sharp";
        return "in tune, red needle centred";
    }
    return "off";
}

bool MeterPace::Drawn(const MeterSaying& latest, std::int64_t nowMs) {
    if (!measuring_) {
        measuring_ = true;
        previous_ = latest;
        previousSince_ = nowMs;
        told_ = latest;
        toldAt_ = nowMs;
        return true;
    }
    // Any change restarts the hold time, even one back to the saying already told.
    if (!(latest == previous_)) {
        previous_ = latest;
        previousSince_ = nowMs;
        return false;  // one block is no reading yet
    }
    if (latest == told_ || nowMs - toldAt_ < IntervalMs) return false;
    const std::int64_t held = nowMs - previousSince_;
    // The faces must match, so going from 9 in tune to 10 sharp is no neighbour and need not wait
    // the longer hold.
    const bool neighbour =
        latest.face == told_.face && (latest.value - told_.value == 1 || told_.value - latest.value == 1);
    // Say 2 was told at 5000 ms and 3 has been drawn since 5700: at 6100 the interval is over, but
    // 3 has held for only 400 ms and waits until 6700. A 4 in its place would be told at 6100.
    if (latest.face == MeterSaying::Face::NoSignal ? held < SilenceHoldMs : neighbour && held < NeighbourHoldMs)
        return false;
    told_ = latest;
    toldAt_ = nowMs;
    return true;
}

void MeterPace::Idle() {
    // Makes the next drawing count as a first one, told without regard to the interval; that
    // drawing also sets both times afresh.
    measuring_ = false;
    told_ = IdleSaying();
    previous_ = told_;
}

}  // namespace app
