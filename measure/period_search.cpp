#include "measure/period_search.h"

#include <algorithm>
#include <array>

namespace measure {

namespace {

// The correlation's sum in eight lanes, so that the compiler keeps them in
// vector registers without reordering one float sum.
float Dot(const float* a, const float* b, int count) {
    std::array<float, 8> lanes{};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int l = 0; l < 8; ++l) lanes[static_cast<std::size_t>(l)] += a[i + l] * b[i + l];
    float tail = 0.0F;
    for (; i < count; ++i) tail += a[i] * b[i];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7])) + tail;
}

}  // namespace

PeriodEstimate SearchPeriod(const float* x, int window, int minLag, int maxLag) {
    PeriodEstimate best;
    constexpr int MaxLags = 512;
    const int lags = maxLag - minLag + 1;
    if (minLag < 1 || lags < 3 || lags > MaxLags || window < 1) return best;

    // d(t) = E0 + E(t) - 2 r(t); E(t), the energy of the later run, slides.
    double head = 0.0;
    for (int j = 0; j < window; ++j) head += static_cast<double>(x[j]) * x[j];
    double later = 0.0;
    for (int j = minLag; j < minLag + window; ++j) later += static_cast<double>(x[j]) * x[j];

    std::array<double, MaxLags> a{};
    for (int k = 0; k < lags; ++k) {
        const int t = minLag + k;
        if (k > 0)
            later +=
                static_cast<double>(x[t + window - 1]) * x[t + window - 1] - static_cast<double>(x[t - 1]) * x[t - 1];
        const double m = head + later;
        const double r = Dot(x, x + t, window);
        a[static_cast<std::size_t>(k)] = m > 0.0 ? std::max(0.0, (m - 2.0 * r) / m) : 2.0;
    }

    // The deepest local minimum inside the range, not at its edge.
    std::size_t at = 0;
    const auto count = static_cast<std::size_t>(lags);
    for (std::size_t k = 1; k + 1 < count; ++k) {
        if (a[k] <= a[k - 1] && a[k] <= a[k + 1] && (at == 0 || a[k] < a[at])) at = k;
    }
    if (at == 0) return best;
    const double l = a[at - 1];
    const double c = a[at];
    const double r = a[at + 1];
    const double curve = l - 2.0 * c + r;
    const double shift = curve > 0.0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
    best.Found = true;
    best.Lag = minLag + static_cast<double>(at) + shift;
    best.Aperiodicity = std::max(0.0, c - 0.25 * (l - r) * shift);
    return best;
}

}  // namespace measure
