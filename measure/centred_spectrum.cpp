#include "measure/centred_spectrum.h"

#include <array>
#include <cmath>
#include <numbers>

namespace measure {

namespace {

const std::array<float, SpectrumLength>& HannWindow() {
    static const std::array<float, SpectrumLength> window = [] {
        std::array<float, SpectrumLength> w{};
        for (int n = 0; n < SpectrumLength; ++n)
            w[static_cast<std::size_t>(n)] =
                static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (n + 0.5) / SpectrumLength));
        return w;
    }();
    return window;
}

}  // namespace

std::complex<double> CentredSpectrum(const float* x, double cycles) {
    const auto& w = HannWindow();
    constexpr double Middle = 0.5 * (SpectrumLength - 1);
    // The exponential by rotation, restarted from an exact value every 256
    // samples so that its rounding cannot build up.
    constexpr int Run = 256;
    const double step = -2.0 * std::numbers::pi * cycles;
    const std::complex<double> turn = std::polar(1.0, step);
    double re = 0.0;
    double im = 0.0;
    for (int start = 0; start < SpectrumLength; start += Run) {
        std::complex<double> z = std::polar(1.0, step * (start - Middle));
        double zr = z.real();
        double zi = z.imag();
        const double tr = turn.real();
        const double ti = turn.imag();
        for (int n = start; n < start + Run; ++n) {
            const double v = static_cast<double>(w[static_cast<std::size_t>(n)]) * x[n];
            re += v * zr;
            im += v * zi;
            const double nr = zr * tr - zi * ti;
            zi = zr * ti + zi * tr;
            zr = nr;
        }
    }
    return {re, im};
}

}  // namespace measure
