// The precise reading on plucks whose fundamental is known exactly: pure and
// stretched partials, noise, mains hum under the string and alone, the pluck's
// attack and decay, strings far off, and the processor's own contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "measure/precise_pitch.h"

namespace {

constexpr double Rate = 22050.0;
constexpr std::size_t Block = 2048;
constexpr double FullScale = 32767.0;
const char* const Names[6] = {"E2", "A2", "D3", "G3", "B3", "E4"};

struct Hum {
    double MainsHz = 0.0;  // 50 or 60; 0 for none
    double Peak = 0.0;     // of full scale
};

struct Pluck {
    double Hz = 110.0;     // of the ideal string; its fundamental is Hz * sqrt(1 + Stretch)
    double Stretch = 0.0;  // inharmonicity: partial n at n Hz sqrt(1 + Stretch n^2)
    double Seconds = 2.0;
    double Peak = 0.25;      // of full scale: about -12 dBFS
    double Decay = 1.5;      // seconds for the fundamental to fall to 1/e
    double PluckAt = 0.2;    // along the string
    double NoiseRms = 0.0;   // white noise, of full scale
    double RumbleRms = 0.0;  // noise below about 200 Hz (traffic, air), of full scale
    std::uint32_t Seed = 1;
    Hum Mains;

    double FundamentalHz() const { return Hz * std::sqrt(1.0 + Stretch); }
};

// Mains hum: the 50 or 60 Hz fundamental with falling second to fourth harmonics.
double HumAt(const Hum& hum, double t) {
    if (hum.MainsHz <= 0) return 0.0;
    static constexpr double Weights[] = {1.0, 0.5, 0.3, 0.15};
    double v = 0;
    for (int k = 0; k < 4; ++k) v += Weights[k] * std::sin(2.0 * std::numbers::pi * hum.MainsHz * (k + 1) * t + k);
    return hum.Peak * v / 1.95;
}

double Noise(std::uint32_t& state) {
    // Sum of four uniforms: close enough to Gaussian, unit variance.
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        state = state * 1664525u + 1013904223u;
        sum += static_cast<double>(state >> 8) / (1u << 24) - 0.5;
    }
    return sum * std::sqrt(3.0);
}

void Append(std::vector<std::int16_t>& out, const Pluck& p) {
    constexpr int Partials = 12;
    double weights[Partials];
    double phases[Partials];
    double norm = 0;
    std::uint32_t state = p.Seed * 2654435761u + 1;
    for (int n = 1; n <= Partials; ++n) {
        weights[n - 1] = std::abs(std::sin(std::numbers::pi * n * p.PluckAt)) / n;
        norm += weights[n - 1];
        state = state * 1664525u + 1013904223u;
        phases[n - 1] = 2.0 * std::numbers::pi * (state >> 8) / (1u << 24);
    }
    const auto count = static_cast<std::size_t>(p.Seconds * Rate);
    const double start = static_cast<double>(out.size()) / Rate;
    // White noise through a one-pole low-pass at about 200 Hz; the gain keeps
    // its RMS at RumbleRms.
    constexpr double RumblePole = 0.945;
    const double rumbleGain = std::sqrt(1.0 - RumblePole * RumblePole);
    double rumble = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / Rate;
        double v = 0;
        if (p.Peak > 0) {
            for (int n = 1; n <= Partials; ++n) {
                const double f = p.Hz * n * std::sqrt(1.0 + p.Stretch * n * n);
                if (f > Rate / 2 - 500) break;
                const double tau = p.Decay / (1.0 + 0.3 * (n - 1));
                v += weights[n - 1] * std::exp(-t / tau) * std::sin(2.0 * std::numbers::pi * f * t + phases[n - 1]);
            }
            v *= p.Peak / norm * std::min(1.0, t / 0.004);
        }
        v += HumAt(p.Mains, start + t);
        if (p.NoiseRms > 0) v += p.NoiseRms * Noise(state);
        if (p.RumbleRms > 0) {
            rumble = RumblePole * rumble + rumbleGain * Noise(state);
            v += p.RumbleRms * rumble;
        }
        out.push_back(static_cast<std::int16_t>(std::clamp(std::lround(v * FullScale), -32768L, 32767L)));
    }
}

std::vector<std::int16_t> Samples(const Pluck& p) {
    std::vector<std::int16_t> out;
    Append(out, p);
    return out;
}

struct Read {
    bool Valid;
    double Hz;
    double Cents;
    double EndSeconds;  // the block's end
};

std::vector<Read> ReadAll(const std::vector<std::int16_t>& samples, int item) {
    measure::PrecisePitch pitch;
    std::vector<Read> out;
    for (std::size_t b = 0; (b + 1) * Block <= samples.size(); ++b) {
        const auto r = pitch.Feed(samples.data() + b * Block, measure::NominalFrequency(item));
        out.push_back({r.Valid, static_cast<double>(r.Hz), static_cast<double>(r.Cents),
                       static_cast<double>((b + 1) * Block) / Rate});
    }
    return out;
}

double CentsBetween(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

double Nominal(int item) { return static_cast<double>(measure::NominalFrequency(item)); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? INFINITY : v[v.size() / 2];
}

// What a note's settled blocks (from `after` seconds on) read.
struct Settled {
    int blocks = 0;
    int heard = 0;
    int within = 0;  // of the tolerance given
    std::vector<double> errors;
    double worst = 0;
};

Settled Settle(const std::vector<Read>& reads, double trueHz, double after, double tolerance) {
    Settled s;
    for (const Read& r : reads) {
        if (r.EndSeconds < after) continue;
        ++s.blocks;
        if (!r.Valid) continue;
        ++s.heard;
        const double e = CentsBetween(r.Hz, trueHz);
        s.errors.push_back(e);
        s.worst = std::max(s.worst, std::abs(e));
        if (std::abs(e) <= tolerance) ++s.within;
    }
    return s;
}

// ---------------------------------------------------------------------------
// The contract.

TEST(NominalFrequency, StandardTuningAtA440) {
    const double expected[6] = {82.4069, 110.0, 146.8324, 195.9977, 246.9417, 329.6276};
    for (int item = 0; item < 6; ++item) EXPECT_NEAR(Nominal(item), expected[item], 5e-5) << Names[item];
    EXPECT_EQ(measure::NominalFrequency(1), 110.0L);
    EXPECT_EQ(measure::NominalFrequency(-1), 0.0L);
    EXPECT_EQ(measure::NominalFrequency(6), 0.0L);
}

TEST(PrecisePitch, SilenceAndNoStringGiveNoReading) {
    measure::PrecisePitch pitch;
    const std::vector<std::int16_t> silence(Block, 0);
    const std::vector<std::int16_t> offset(Block, 3000);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(pitch.Feed(silence.data(), measure::NominalFrequency(i % 6)).Valid);
        EXPECT_FALSE(pitch.Feed(offset.data(), measure::NominalFrequency(i % 6)).Valid);
    }
    // A tone, but no string to measure it against.
    const auto tone = Samples({.Hz = 110.0, .Seconds = 1.0});
    for (std::size_t b = 0; b < 8; ++b) EXPECT_FALSE(pitch.Feed(tone.data() + b * Block, 0.0L).Valid);
}

// An owned value: a copy goes on exactly as the original, and Reset is a
// fresh start.
TEST(PrecisePitch, IsAValueAndResetStartsAfresh) {
    const auto tone = Samples({.Hz = Nominal(2) * std::exp2(7.0 / 1200.0), .Seconds = 2.0});
    measure::PrecisePitch first;
    for (std::size_t b = 0; b < 6; ++b) first.Feed(tone.data() + b * Block, measure::NominalFrequency(2));
    measure::PrecisePitch copy = first;
    measure::PrecisePitch fresh;
    for (std::size_t b = 6; b < 12; ++b) {
        const auto a = first.Feed(tone.data() + b * Block, measure::NominalFrequency(2));
        const auto c = copy.Feed(tone.data() + b * Block, measure::NominalFrequency(2));
        EXPECT_EQ(a.Valid, c.Valid);
        EXPECT_EQ(a.Hz, c.Hz);
        EXPECT_EQ(a.Cents, c.Cents);
    }
    first.Reset();
    for (std::size_t b = 12; b < 18; ++b) {
        const auto a = first.Feed(tone.data() + b * Block, measure::NominalFrequency(2));
        const auto f = fresh.Feed(tone.data() + b * Block, measure::NominalFrequency(2));
        EXPECT_EQ(a.Valid, f.Valid) << "block " << b;
        EXPECT_EQ(a.Hz, f.Hz) << "block " << b;
    }
}

TEST(PrecisePitch, CentsAreFromTheNominalPitchGiven) {
    const auto tone = Samples({.Hz = 200.0, .Seconds = 1.5});
    measure::PrecisePitch pitch;
    measure::PreciseReading last;
    for (std::size_t b = 0; b < 14; ++b) last = pitch.Feed(tone.data() + b * Block, 196.0L);
    ASSERT_TRUE(last.Valid);
    EXPECT_NEAR(static_cast<double>(last.Hz), 200.0, 0.01);
    EXPECT_NEAR(static_cast<double>(last.Cents), 1200.0 * std::log2(200.0 / 196.0), 0.1);
    EXPECT_NEAR(static_cast<double>(last.Cents), static_cast<double>(1200.0L * std::log2l(last.Hz / 196.0L)), 1e-9);
}

// ---------------------------------------------------------------------------
// Plucks with a known fundamental.

struct PluckCase {
    std::string name;
    Pluck pluck;
    double tolerance;    // every settled block read within this many cents
    double heard = 1.0;  // the share of settled blocks read
};

void PrintTo(const PluckCase& c, std::ostream* os) { *os << c.name; }

class KnownPlucks : public testing::TestWithParam<PluckCase> {};

// Every settled block (from 0.5 s after the pluck) read, or the case's share
// of them, and within the case's tolerance of the fundamental; the median
// within a quarter of it.
TEST_P(KnownPlucks, ReadAtTheFundamental) {
    const PluckCase& c = GetParam();
    const Pluck& p = c.pluck;
    for (int item = 0; item < 6; ++item) {
        for (const double cents : {-45.0, -12.0, -2.5, 0.0, 3.7, 18.0, 49.0}) {
            Pluck q = p;
            q.Hz = Nominal(item) * std::exp2(cents / 1200.0) / std::sqrt(1.0 + p.Stretch);
            q.Seed = static_cast<std::uint32_t>(item * 100 + cents + 50);
            const Settled s = Settle(ReadAll(Samples(q), item), q.FundamentalHz(), 0.5, c.tolerance);
            const std::string where = std::string(Names[item]) + " " + std::to_string(cents) + " cents";
            EXPECT_GE(s.heard, c.heard * s.blocks) << where;
            EXPECT_EQ(s.within, s.heard) << where << ": worst " << s.worst;
            EXPECT_LE(std::abs(Median(s.errors)), c.tolerance / 4) << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, KnownPlucks,
    testing::Values(PluckCase{"Pure", {}, 0.2},
                    // Steel strings' stretch, and a stiff wound string's.
                    PluckCase{"Stretched", {.Stretch = 2e-4}, 0.4}, PluckCase{"VeryStretched", {.Stretch = 8e-4}, 1.0},
                    // A quiet room and a preamp's hiss, 30 dB under the pluck.
                    PluckCase{"Noise", {.NoiseRms = 0.25 * 0.03}, 2.0},
                    // Hum 20 dB under the pluck's peak: late in the decay the hum's
                    // second or third harmonic, a few hertz from the string,
                    // may cost a block.
                    PluckCase{"Hum50", {.Mains = {50.0, 0.025}}, 1.5, 0.9},
                    PluckCase{"Hum60", {.Mains = {60.0, 0.025}}, 1.5, 0.9},
                    PluckCase{"Hum60Noise", {.NoiseRms = 0.25 * 0.01, .Mains = {60.0, 0.025}}, 2.0, 0.9},
                    // A plucked string heard softly.
                    PluckCase{"Quiet", {.Peak = 0.01, .NoiseRms = 0.0002}, 2.0},
                    PluckCase{"PluckedNearTheBridge", {.PluckAt = 0.08}, 0.3}),
    [](const testing::TestParamInfo<PluckCase>& param) { return param.param.name; });

// Stretched partials are read at the fundamental: not at the wider spacing
// of the overtones, which for this string is 2 cents sharper.
TEST(StretchedPartials, ReadTheFundamentalNotTheOvertones) {
    Pluck p{.Hz = 82.0, .Stretch = 8e-4};
    const double overtonesSharper = CentsBetween(std::sqrt(1.0 + 4 * p.Stretch), std::sqrt(1.0 + p.Stretch));
    ASSERT_GT(overtonesSharper, 2.0);
    const Settled s = Settle(ReadAll(Samples(p), 0), p.FundamentalHz(), 0.5, 1.0);
    EXPECT_EQ(s.within, s.blocks);
}

// Mains hum and room noise alone light nothing: at most one block in ten
// read (none expected), whichever string is measured.
TEST(NoStringHeard, HumAndNoiseAloneAreNotRead) {
    struct Case {
        const char* name;
        Pluck sound;
    } cases[] = {
        {"hum 50 Hz", {.Peak = 0, .Mains = {50.0, 0.05}}},
        {"hum 60 Hz", {.Peak = 0, .Mains = {60.0, 0.05}}},
        {"loud hum 60 Hz", {.Peak = 0, .Mains = {60.0, 0.3}}},
        {"hum 50 Hz and noise", {.Peak = 0, .NoiseRms = 0.003, .Mains = {50.0, 0.05}}},
        {"room noise", {.Peak = 0, .NoiseRms = 0.003}},
        {"loud noise", {.Peak = 0, .NoiseRms = 0.1}},
        {"rumble", {.Peak = 0, .RumbleRms = 0.01}},
        {"loud rumble and hum", {.Peak = 0, .RumbleRms = 0.1, .Mains = {50.0, 0.05}}},
    };
    for (const Case& c : cases) {
        for (int item = 0; item < 6; ++item) {
            Pluck p = c.sound;
            p.Seconds = 4.0;
            const auto reads = ReadAll(Samples(p), item);
            const auto read = std::count_if(reads.begin(), reads.end(), [](const Read& r) { return r.Valid; });
            EXPECT_LE(static_cast<double>(read), 0.1 * static_cast<double>(reads.size()))
                << c.name << " on " << Names[item] << ": " << read << " of " << reads.size() << " blocks read";
        }
    }
}

// A string one to three semitones off reads on its own side, and close to
// its distance; further off than the reading looks, it reads nothing rather
// than a wrong side.
TEST(FarOffStrings, ReadWithTheRightSign) {
    for (int item = 0; item < 6; ++item) {
        for (const double semitones : {-3.0, -2.0, -1.5, -1.0, 1.0, 1.5, 2.0, 3.0}) {
            Pluck p{.Hz = Nominal(item) * std::exp2(semitones / 12.0)};
            const Settled s = Settle(ReadAll(Samples(p), item), p.FundamentalHz(), 0.5, 0.5);
            const std::string where = std::string(Names[item]) + " " + std::to_string(semitones) + " semitones";
            EXPECT_EQ(s.heard, s.blocks) << where;
            EXPECT_EQ(s.within, s.heard) << where << ": worst " << s.worst;
        }
        for (const double semitones : {-7.0, -5.0, -4.0, 4.0, 5.0, 7.0}) {
            Pluck p{.Hz = Nominal(item) * std::exp2(semitones / 12.0)};
            for (const Read& r : ReadAll(Samples(p), item))
                if (r.Valid) {
                    EXPECT_GT(r.Cents * semitones, 0.0) << Names[item] << " " << semitones << " semitones";
                }
        }
    }
}

// A pluck's first reading: the blocks of the stream from the onset to it,
// the first block ending after the onset counting as one (three blocks end
// at most 3 x 2,048 samples, 0.279 s, after the onset), and what it reads.
struct FirstRead {
    int blocks = 0;  // 0: none read
    double hz = 0;
};

FirstRead FirstReadingAfter(const std::vector<Read>& reads, double onset, double until = INFINITY) {
    int blocks = 0;
    for (const Read& r : reads) {
        if (r.EndSeconds <= onset) continue;
        if (r.EndSeconds > until) break;
        ++blocks;
        if (r.Valid) return {blocks, r.Hz};
    }
    return {};
}

// A string plucked after a quiet moment is read within three blocks of the
// pluck (0.3 s), wherever in a block the pluck falls, for every kind of
// pluck the readings are characterised for; and that first reading is no
// jump: within 3 cents of the string (a room's hum or noise lends the
// windows nothing of its own while the string has only begun).
TEST(FirstReading, WithinThreeBlocksOfThePluck) {
    struct Case {
        const char* name;
        Pluck pluck;
        double firstCents = 3.0;  // the first reading within this of the fundamental
    } cases[] = {
        {"pure", {}},
        // Its overtones lie 2 to 10 cents wide of the fundamental, and the
        // attack's first reading leans toward them.
        {"very stretched", {.Stretch = 8e-4}, 8.0},
        {"noise", {.NoiseRms = 0.25 * 0.03}},
        {"hum 50 Hz", {.Mains = {50.0, 0.025}}},
        {"hum 60 Hz and noise", {.NoiseRms = 0.25 * 0.01, .Mains = {60.0, 0.025}}},
        {"quiet", {.Peak = 0.01, .NoiseRms = 0.0002}},
        {"near the bridge", {.PluckAt = 0.08}},
    };
    constexpr std::size_t Offsets[] = {0, 1, 511, 1024, 1700, 2047};
    for (const Case& c : cases) {
        for (int item = 0; item < 6; ++item) {
            for (const double cents : {-30.0, 0.0, 7.0}) {
                for (const std::size_t offset : Offsets) {
                    // A second of the room (its hum and noise, no string), then the pluck.
                    Pluck room = c.pluck;
                    room.Peak = 0;
                    room.Seconds = (static_cast<double>(11 * Block + offset)) / Rate;
                    std::vector<std::int16_t> samples;
                    Append(samples, room);
                    const double onset = static_cast<double>(samples.size()) / Rate;
                    Pluck p = c.pluck;
                    p.Hz = Nominal(item) * std::exp2(cents / 1200.0) / std::sqrt(1.0 + p.Stretch);
                    p.Seconds = 1.0;
                    p.Seed = static_cast<std::uint32_t>(item) * 7 + static_cast<std::uint32_t>(offset);
                    Append(samples, p);
                    const FirstRead first = FirstReadingAfter(ReadAll(samples, item), onset);
                    const std::string where = std::string(c.name) + " " + Names[item] + " " + std::to_string(cents) +
                                              " cents, " + std::to_string(offset) + " samples into a block";
                    ASSERT_GE(first.blocks, 1) << where << ": never read";
                    EXPECT_LE(first.blocks, 3) << where;
                    EXPECT_LE(std::abs(CentsBetween(first.hz, p.FundamentalHz())), c.firstCents) << where;
                }
            }
        }
    }
}

// Plucked again and again: the first reading within three blocks (0.3 s) of
// each pluck, and from there to the next pluck no block more than 3 cents
// off, through the attack and down the decay into the noise.
TEST(AttackAndDecay, NoJumps) {
    for (int item = 0; item < 6; ++item) {
        std::vector<std::int16_t> samples;
        std::vector<double> onsets;
        for (int n = 0; n < 5; ++n) {
            // Plucks at odd places in the blocks, each dying into the room's
            // noise before the next.
            samples.resize(samples.size() + 317 * static_cast<std::size_t>(n + 1), 0);
            onsets.push_back(static_cast<double>(samples.size()) / Rate);
            Append(samples, {.Hz = Nominal(item) * std::exp2((n - 2) * 3.0 / 1200.0),
                             .Seconds = 3.0,
                             .Peak = 0.1 + 0.1 * n,
                             .Decay = 0.5,
                             .NoiseRms = 0.0005,
                             .Seed = static_cast<std::uint32_t>(n + 1)});
        }
        const auto reads = ReadAll(samples, item);
        for (std::size_t n = 0; n < onsets.size(); ++n) {
            const double trueHz = Nominal(item) * std::exp2((static_cast<double>(n) - 2) * 3.0 / 1200.0);
            const double end = n + 1 < onsets.size() ? onsets[n + 1] : 1e9;
            double worst = 0;
            for (const Read& r : reads) {
                if (r.EndSeconds <= onsets[n] || r.EndSeconds > end || !r.Valid) continue;
                worst = std::max(worst, std::abs(CentsBetween(r.Hz, trueHz)));
            }
            const int blocks = FirstReadingAfter(reads, onsets[n], end).blocks;
            EXPECT_GE(blocks, 1) << Names[item] << " pluck " << n << ": never read";
            EXPECT_LE(blocks, 3) << Names[item] << " pluck " << n;
            EXPECT_LE(worst, 3.0) << Names[item] << " pluck " << n;
        }
    }
}

// The peg turned while the string rings: a string 30 cents flat brought up to
// pitch in a tenth of a second. No reading lies outside the two pitches, and
// from 0.6 s after the turn every block reads the new one.
TEST(Retuned, TheReadingFollowsThePeg) {
    for (int item = 0; item < 6; ++item) {
        const double from = Nominal(item) * std::exp2(-30.0 / 1200.0);
        const double to = Nominal(item);
        std::vector<std::int16_t> samples;
        double phase = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(3.0 * Rate); ++i) {
            const double t = static_cast<double>(i) / Rate;
            const double hz = from + (to - from) * std::clamp((t - 1.0) / 0.1, 0.0, 1.0);
            phase += 2.0 * std::numbers::pi * hz / Rate;
            const double v = 0.2 * (std::sin(phase) + 0.5 * std::sin(2 * phase + 1) + 0.3 * std::sin(3 * phase + 2));
            samples.push_back(static_cast<std::int16_t>(std::lround(v * FullScale)));
        }
        int after = 0;
        for (const Read& r : ReadAll(samples, item)) {
            if (!r.Valid) continue;
            EXPECT_GE(r.Cents, -31.0) << Names[item] << " at " << r.EndSeconds;
            EXPECT_LE(r.Cents, 1.0) << Names[item] << " at " << r.EndSeconds;
            if (r.EndSeconds >= 1.7) {
                ++after;
                EXPECT_NEAR(r.Cents, 0.0, 0.5) << Names[item] << " at " << r.EndSeconds;
            }
        }
        EXPECT_EQ(after, 14) << Names[item];
    }
}

}  // namespace
