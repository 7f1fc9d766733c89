// The fine step of the precise reading: one component's phase at the middle
// of a Hann-windowed stretch of samples. For a steady partial the window's
// symmetry makes that phase exact whatever the frequency it is looked at,
// so the phase a block later gives the partial's frequency to a small part of
// a cent.
#pragma once

#include <complex>

namespace measure {

// Samples in each stretch: two blocks, so that mains hum a few hertz from a
// low string lies outside the window's main lobe.
inline constexpr int SpectrumLength = 4096;

// The Hann-windowed sum of x[0 .. SpectrumLength) against a complex
// exponential of `cycles` per sample, its phase measured from the middle.
std::complex<double> CentredSpectrum(const float* x, double cycles);

}  // namespace measure
