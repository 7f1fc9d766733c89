// Plucked-string tones for the benchmarks and the measurement scripts: a sum
// of harmonics that each die away exponentially, the higher ones faster, as a
// guitar string sounds after the pluck. Deterministic, so that every run
// measures the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench {

inline constexpr int SampleRate = 22050;

// Open strings of a guitar in standard tuning, selector order E A D G B E.
inline constexpr double OpenStringHz[6] = {82.4069, 110.0, 146.8324, 195.9977, 246.9417, 329.6276};

struct PluckSettings {
    double Hz = 82.4069;
    double Seconds = 2.0;
    double Peak = 12000.0;        // largest sample, of 32767
    double PluckAt = 0.18;        // pluck point as a fraction of the string
    double Decay = 2.5;           // seconds for the fundamental to fall to 1/e
    double Phase = 0.0;           // start phase of every harmonic, radians
    std::uint32_t NoiseSeed = 1;  // 0: no noise
    double NoisePeak = 12.0;      // a quiet room and a preamp's hiss
};

inline constexpr int PluckHarmonics = 10;

// Relative strength of harmonic n: a string pulled aside at one point.
inline double HarmonicWeight(int n, double pluckAt) { return std::abs(std::sin(std::numbers::pi * n * pluckAt)) / n; }

// Appends one pluck to out.
inline void AppendPluck(std::vector<std::int16_t>& out, const PluckSettings& p) {
    const auto count = static_cast<std::size_t>(std::llround(p.Seconds * SampleRate));
    double norm = 0.0;
    for (int n = 1; n <= PluckHarmonics; ++n) norm += HarmonicWeight(n, p.PluckAt);
    const double scale = p.Peak / norm;
    const double attack = 0.004 * SampleRate;  // a few ms, so the start does not click
    std::uint32_t noise = p.NoiseSeed;
    out.reserve(out.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / SampleRate;
        double v = 0.0;
        for (int n = 1; n <= PluckHarmonics; ++n) {
            const double f = p.Hz * n;
            if (f >= SampleRate / 2.0) break;
            const double tau = p.Decay / (1.0 + 0.35 * (n - 1));
            v += HarmonicWeight(n, p.PluckAt) * std::exp(-t / tau) * std::sin(2.0 * std::numbers::pi * f * t + p.Phase);
        }
        v *= scale * std::min(1.0, static_cast<double>(i) / attack);
        if (noise != 0) {
            noise = noise * 1664525u + 1013904223u;
            v += p.NoisePeak * (static_cast<double>(noise >> 8) / (1u << 24) * 2.0 - 1.0);
        }
        out.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v), -32768L, 32767L)));
    }
}

inline double Detuned(double hz, double cents) { return hz * std::exp2(cents / 1200.0); }

}  // namespace bench
