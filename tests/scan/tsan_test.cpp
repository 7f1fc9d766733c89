// The parallel run under ThreadSanitizer: blocks measured on many threads hand
// their rows back without a race, and give the rows of a one-thread run.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/scan_session.h"

namespace {

// Plucks of the six strings in turn with a pause after each, so the automatic
// choice switches and silence carries the peak's harmonic.
std::vector<std::int16_t> Strings() {
    constexpr double pi = std::numbers::pi;
    const double hz[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    std::vector<std::int16_t> samples;
    for (int round = 0; round < 2; ++round) {
        for (const double f : hz) {
            for (int i = 0; i < 22050; ++i) {
                const double t = i / 22050.0;
                double v = 0.0;
                for (int k = 1; k <= 4; ++k) v += std::sin(2 * pi * k * f * t) / k;
                samples.push_back(static_cast<std::int16_t>(std::lround(9000 * std::exp(-t) * v)));
            }
            samples.insert(samples.end(), 5000, 0);
        }
    }
    return samples;
}

TEST(ScanThreads, BatchesHandTheirRowsBackWithoutARace) {
    measure::SetMeasurementPrecision();
    const auto samples = Strings();
    const scan::SessionSettings settings{5, true, 7};
    const auto one = scan::ScanSamples(samples, settings, 1);
    ASSERT_GT(one.size(), 100u);
    scan::ScanSession session(settings);
    std::vector<scan::ScanRow> many;
    const std::size_t half = (one.size() / 2) * scan::BlockSamples;
    for (const auto part : {std::span(samples).first(half), std::span(samples).subspan(half)})
        for (const auto& row : session.MeasureBlocks(part, 8)) many.push_back(row);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t b = 0; b < one.size(); ++b)
        EXPECT_EQ(scan::RowLine(many[b], true), scan::RowLine(one[b], true)) << "block " << b;
}

}  // namespace
