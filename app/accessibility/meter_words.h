// What the tuning meter shows, for a listener: one signed number and a few
// words. Pure and Qt-free: the window reduces each drawing to a MeterSaying (a
// few small integers, cheap to compare block after block) and builds the
// words only when a saying is told.
//
// The number follows the needles, so that a bare "0", "-3" or "20" heard from
// a screen reader means something:
//   -9 .. 9    the string is in the centre step (the lamp is lit): where the
//              red needle ends, in tens of pixels from the centre line
//              (0 within 4 pixels of it), negative flat, positive sharp;
//   ±10, ±20, ±30
//              one, two, three detune steps flat (-) or sharp (+);
//   -40        no signal, and off: the needle lies beyond the flat end, where
//              the meter draws a reading without signal (step -4).
// It grows the further the string is off and keeps the needles' order across
// the steps and the red needle's whole swing.
#pragma once

#include <cstdint>
#include <string>

#include "meter/meter.h"

namespace app {

inline constexpr int MeterNoSignalValue = -40;
// The range given with the number; a screen reader that adds a percentage of
// the range says the number again, not a figure of its own.
inline constexpr int MeterLowest = -50;
inline constexpr int MeterHighest = 50;

struct MeterSaying {
    enum class Face : std::uint8_t { Off, NoSignal, Flat, Sharp, InTune };
    Face face = Face::Off;
    // Flat and Sharp: how many detune steps from the centre (1..3).
    std::int8_t steps = 0;
    // The number described above.
    std::int8_t value = MeterNoSignalValue;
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

// When a saying is told. Speech takes its time and a screen reader queues
// what it is given, so a new saying goes out at most once per Interval, and
// only when it differs from the one told last. A reading must hold for two
// blocks in a row, so that a block flickering at a step's edge does not
// interrupt; one next to the number told last (the red needle wobbling across
// a ten-pixel mark on a steady string) must hold for NeighbourHold; silence
// must last SilenceHold, so that the pause between two plucks is not told.
// The first drawing after the idle face and the idle face itself are told at
// once.
class MeterPace {
public:
    static constexpr std::int64_t IntervalMs = 1000;
    static constexpr std::int64_t NeighbourHoldMs = 1000;
    static constexpr std::int64_t SilenceHoldMs = 600;

    // A block was drawn at nowMs (a steady clock); true when `latest` is to
    // be told now. Then it is Told().
    bool Drawn(const MeterSaying& latest, std::int64_t nowMs);
    // The idle face was drawn: it is told at once.
    void Idle();

    const MeterSaying& Told() const { return told_; }

private:
    MeterSaying told_ = IdleSaying();
    MeterSaying previous_ = IdleSaying();
    std::int64_t toldAt_ = 0;
    // Since when the drawings have said `previous_`.
    std::int64_t previousSince_ = 0;
    bool measuring_ = false;
};

}  // namespace app
