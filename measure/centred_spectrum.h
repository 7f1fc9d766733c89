// The fine step of the precise reading: one component's phase at the middle
// of a Hann-windowed stretch of samples. For a steady partial the window's
// symmetry makes that phase exact whatever the frequency it is looked at,
// so the phase a block later gives the partial's frequency to a small part of
// a cent.
#pragma once

#include <array>
#include <complex>

namespace measure {

// Samples in each stretch: two blocks, so that mains hum a few hertz from a
// low string lies outside the window's main lobe.
inline constexpr int SpectrumLength = 4096;

// Frequencies looked at in one pass over the samples.
inline constexpr int SpectrumFrequencies = 4;

// The Hann-windowed sums of x[0 .. SpectrumLength) against complex
// exponentials of cycles[i] per sample, their phases measured from the
// middle, for the SpectrumFrequencies frequencies at once (their rotations
// run side by side, so that none waits for another).
void CentredSpectra(const float* x, const std::array<double, SpectrumFrequencies>& cycles,
                    std::array<std::complex<double>, SpectrumFrequencies>& out);

}  // namespace measure
