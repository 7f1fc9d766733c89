// A plucked guitar string for tests: a fundamental with three overtones of
// falling weight, decaying, plucked again every two seconds.
#pragma once

#include <cmath>
#include <cstdint>

namespace testsupport {

inline std::int16_t PluckedSample(double hertz, std::uint64_t frame, double rate = 22050.0, double peak = 9000.0) {
    const double t = static_cast<double>(frame % static_cast<std::uint64_t>(2 * rate)) / rate;
    const double decay = std::exp(-1.2 * t);
    static constexpr double weights[] = {1.0, 0.6, 0.35, 0.2};
    double v = 0;
    for (int k = 0; k < 4; ++k) v += weights[k] * std::sin(2 * M_PI * hertz * (k + 1) * t);
    return static_cast<std::int16_t>(std::lround(peak * decay * v));
}

}  // namespace testsupport
