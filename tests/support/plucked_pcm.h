// A plucked string as raw 16-bit mono PCM at 22,050 Hz, ready to be played
// into a test bed's sink (pacat --raw).
#pragma once

#include <QByteArray>
#include <cstdint>

#include "tests/support/plucked.h"

namespace testsupport {

inline QByteArray PluckedPcm(double hertz, double seconds, double rate = 22050.0) {
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    QByteArray pcm(static_cast<qsizetype>(frames * 2), '\0');
    auto* out = reinterpret_cast<std::int16_t*>(pcm.data());
    for (std::uint64_t i = 0; i < frames; ++i) out[i] = PluckedSample(hertz, i, rate);
    return pcm;
}

}  // namespace testsupport
