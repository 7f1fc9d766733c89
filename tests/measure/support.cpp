/*
 * Makes the inputs the measurement tests share: finished selections and blocks of 2048 16-bit
 * samples. Selected runs SelectString on a new state with a recording host and the common tables.
 * The block makers start from silence and write over it, with Tone and Pluck sending each value
 * through Clip. Equal arguments give equal results, as the noise generator is seeded anew on each
 * call.
 */
#include "support.h"

#include <cmath>
#include <numbers>
#include <random>

#include "measure/fpu.h"
#include "tests/support/tables.h"

namespace measure_test {

const measure::NoteTables& Tables() { return testsupport::BuiltTables(); }

std::unique_ptr<measure::SelectionState> Selected(int item, const std::string& separator) {
    auto state = std::make_unique<measure::SelectionState>();
    RecordingSelectionHost host;
    host.item = item;
    measure::SelectString(*state, Tables(), host, separator);
    return state;
}

// Zeros are skipped, so 1, 0, -1 counts one change and 1, 0, 1 none. A previous of zero means no
// non-zero entry has been met yet.
int SignChanges(const float* row, int first, int last) {
    int changes = 0;
    float previous = 0.0f;
    for (int i = first; i <= last; ++i) {
        if (row[i] == 0.0f) continue;
        if (previous != 0.0f && std::signbit(previous) != std::signbit(row[i])) ++changes;
        previous = row[i];
    }
    return changes;
}

Block Zeros() { return Block(BlockSamples, 0); }

Block Spike(int index, std::int16_t value) {
    Block b = Zeros();
    b[static_cast<std::size_t>(index)] = value;
    return b;
}

// Both first and last are included and must lie within the block. Drawing begins at first, so one
// seed gives the same numbers wherever the range starts.
Block Noise(std::uint32_t seed, int first, int last) {
    Block b = Zeros();
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-32768, 32767);
    for (int i = first; i <= last; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(dist(gen));
    return b;
}

namespace {
std::int16_t Clip(long double v) {
    const long double r = std::nearbyint(v);
    // The limits come before the cast, because converting an out-of-range value to a 16-bit
    // integer is undefined.
    if (r > 32767.0L) return 32767;
    if (r < -32768.0L) return -32768;
    return static_cast<std::int16_t>(r);
}
}  // namespace

Block Tone(long double cycles, long double period, long double amplitude, long double phase) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    Block b = Zeros();
    for (int i = 0; i < BlockSamples; ++i)
        b[static_cast<std::size_t>(i)] = Clip(amplitude * std::sin(2.0L * pi * cycles * i / period + phase));
    return b;
}

Block Pluck(long double f, int offset) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    constexpr long double rate = 22050.0L;
    constexpr long double overtones[] = {1.0L, 0.5L, 0.33L, 0.25L, 0.2L, 0.16L};
    Block b = Zeros();
    for (int i = 0; i < BlockSamples; ++i) {
        // Time counts from the pluck, so offset moves both the phase and the decay.
        const long double t = (i + offset) / rate;
        long double v = 0.0L;
        for (int k = 0; k < 6; ++k) v += overtones[k] * std::sin(2.0L * pi * (k + 1) * f * t);
        // The overtones add up to 2.44, so with an offset of zero or more the peak stays below
        // 24400 and Clip only rounds.
        b[static_cast<std::size_t>(i)] = Clip(10000.0L * std::exp(-t / 0.6L) * v);
    }
    return b;
}

}  // namespace measure_test
