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

void CentredSpectra(const float* x, const std::array<double, SpectrumFrequencies>& cycles,
                    std::array<std::complex<double>, SpectrumFrequencies>& out) {
    constexpr int F = SpectrumFrequencies;
    const auto& w = HannWindow();
    constexpr double Middle = 0.5 * (SpectrumLength - 1);
    // The exponentials by rotation, restarted from exact values every 256
    // samples so that their rounding cannot build up.
    constexpr int Run = 256;
    double step[F];
    double tr[F];
    double ti[F];
    double re[F] = {};
    double im[F] = {};
    for (int f = 0; f < F; ++f) {
        step[f] = -2.0 * std::numbers::pi * cycles[static_cast<std::size_t>(f)];
        tr[f] = std::cos(step[f]);
        ti[f] = std::sin(step[f]);
    }
    for (int start = 0; start < SpectrumLength; start += Run) {
        double zr[F];
        double zi[F];
        for (int f = 0; f < F; ++f) {
            zr[f] = std::cos(step[f] * (start - Middle));
            zi[f] = std::sin(step[f] * (start - Middle));
        }
        for (int n = start; n < start + Run; ++n) {
            const double v = static_cast<double>(w[static_cast<std::size_t>(n)]) * x[n];
            for (int f = 0; f < F; ++f) {
                re[f] += v * zr[f];
                im[f] += v * zi[f];
                const double nr = zr[f] * tr[f] - zi[f] * ti[f];
                zi[f] = zr[f] * ti[f] + zi[f] * tr[f];
                zr[f] = nr;
            }
        }
    }
    for (int f = 0; f < F; ++f) out[static_cast<std::size_t>(f)] = {re[f], im[f]};
}

}  // namespace measure
