// The coarse step of the precise reading: the period of the newest samples,
// looked for only among lags a few semitones either side of the string's
// nominal period, so that no octave or fifth can be taken for it.
#pragma once

namespace measure {

struct PeriodEstimate {
    bool Found = false;         // a minimum inside the range, not at its edge
    double Lag = 0.0;           // the period in samples, interpolated
    double Aperiodicity = 2.0;  // the normalised difference there: 0 periodic, 1 noise
};

// The normalised square difference d(t) / m(t) of the `window` samples from
// x[0] against those t later, for every whole lag from minLag to maxLag, and
// its deepest local minimum refined by a parabola through its neighbours.
// x must hold window + maxLag + 1 samples.
PeriodEstimate SearchPeriod(const float* x, int window, int minLag, int maxLag);

}  // namespace measure
