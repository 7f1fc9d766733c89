// The reading a measurement cycle leaves for the meter: the 4 x 7 grid of
// correlation magnitudes, its peak and where the peak lies.
#pragma once

#include <cstdint>

namespace measure {

inline constexpr int Harmonics = 4;  // harmonics 1..4
inline constexpr int MinStep = -3;   // detune steps -3..3
inline constexpr int MaxStep = 3;
inline constexpr int Steps = MaxStep - MinStep + 1;
inline constexpr std::int32_t NoSignalStep = -4;

struct Reading {
    // Indexed [harmonic - 1][step + 3]; use R() to index as harmonic, step.
    long double Response[Harmonics][Steps]{};
    long double PeakResponse = 0.0L;
    std::int32_t BestHarmonic = 0;  // 1..4; 0 until the first peak
    std::int32_t BestStep = 0;      // -3..3, or NoSignalStep

    long double& R(int harmonic, int step) { return Response[harmonic - 1][step - MinStep]; }
    long double R(int harmonic, int step) const { return Response[harmonic - 1][step - MinStep]; }
};

}  // namespace measure
