// Measurements on captured blocks, shared by the simulated and the live tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace capture_test {

inline std::vector<std::int16_t> Samples(const char* bytes, std::size_t count) {
    std::vector<std::int16_t> out(count);
    std::memcpy(out.data(), bytes, count * sizeof(std::int16_t));
    return out;
}

inline double Rms(const std::vector<std::int16_t>& x) {
    double sum = 0;
    for (const std::int16_t s : x) sum += static_cast<double>(s) * s;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Frequency from the rising zero crossings, each placed by linear
// interpolation between the samples around it.
inline double ZeroCrossingHz(const std::vector<std::int16_t>& x, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t =
                static_cast<double>(i - 1) + static_cast<double>(-x[i - 1]) / static_cast<double>(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * rate / (last - first);
}

// Least-squares fit of a sine of known frequency (any phase, any offset);
// returns the RMS of what the fit leaves over, relative to the fitted
// amplitude. A gap, a repeat or a swapped block shows up as a large value.
inline double SineFitResidual(const std::vector<std::int16_t>& x, double hz, double rate) {
    // Normal equations for [sin, cos, 1].
    double m[3][3] = {}, v[3] = {};
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double b[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += b[r] * x[i];
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
        }
    }
    // Gaussian elimination; the system is well conditioned for many cycles.
    for (int p = 0; p < 3; ++p)
        for (int r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= f * m[p][c];
            v[r] -= f * v[p];
        }
    double k[3];
    for (int r = 2; r >= 0; --r) {
        double s = v[r];
        for (int c = r + 1; c < 3; ++c) s -= m[r][c] * k[c];
        k[r] = s / m[r][r];
    }
    const double amplitude = std::hypot(k[0], k[1]);
    double residual = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double e = x[i] - (k[0] * std::sin(w) + k[1] * std::cos(w) + k[2]);
        residual += e * e;
    }
    residual = std::sqrt(residual / static_cast<double>(x.size()));
    return amplitude > 0 ? residual / amplitude : 1e9;
}

}  // namespace capture_test
