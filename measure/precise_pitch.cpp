#include "measure/precise_pitch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

#include "measure/centred_spectrum.h"
#include "measure/period_search.h"

namespace measure {

namespace {

constexpr double Rate = format::SampleRate;
constexpr int Block = format::BlockSamples;
// The lags looked at: 3.6 semitones either side of the nominal period, more
// than a string three semitones off and short of the 4:3 and 5:4 lags that a
// strong third or fourth partial would offer instead.
constexpr double Span = 1.231144413;  // 2^(3.6 / 12)
// Deeper than this, the samples repeat at the lag: a string, not noise.
constexpr double MaxAperiodicity = 0.5;
// How far the phase step may move the coarse period before it is distrusted.
constexpr double MaxRefineCents = 40.0;
// A fundamental this far under the strongest partial is not trusted alone.
constexpr double WeakFundamental = 0.5;  // -6 dB
// A partial this much stronger than a block before is a new pluck.
constexpr double OnsetRise = 2.0;
// After a quiet moment (the window before the last at most a quarter of the
// last), the last window held nothing but this string's start: its phase is
// the string's, and only a start later than just past its middle is a rise
// too steep to trust. A window with the onset at its middle holds half the
// Hann window's weight of the string, on the edge of OnsetRise.
constexpr double OnsetRiseAfterQuiet = 3.0;
constexpr double QuietShare = 0.25;
// A block with this much more energy than the one before holds a pluck's
// start (a quarter more amplitude: a ringing string's blocks only fall).
constexpr double BlockRise = 1.5625;
// Further than this from the mean of the last few steps, a step is shown only
// once the next confirms it, and the mean starts afresh from the two.
constexpr double MaxSmoothedJump = 20.0;
// The DC blocker's pole: about 10 Hz.
constexpr double DcPole = 0.99715;

double Cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

double Wrapped(double phase) { return phase - 2.0 * std::numbers::pi * std::round(phase / (2.0 * std::numbers::pi)); }

}  // namespace

long double NominalFrequency(int item) {
    static constexpr int Semitones[] = {-29, -24, -19, -14, -10, -5};  // from A4
    if (item < 0 || item > 5) return 0.0L;
    return 440.0L * std::exp2l(static_cast<long double>(Semitones[item]) / 12.0L);
}

PrecisePitch::PrecisePitch() = default;

void PrecisePitch::Reset() { *this = PrecisePitch(); }

PreciseReading PrecisePitch::Feed(const std::int16_t* block, long double nominalHz) {
    std::copy(history_.begin() + Block, history_.end(), history_.begin());
    float* newest = history_.data() + (HistoryBlocks - 1) * Block;
    double energy = 0.0;
    for (int i = 0; i < Block; ++i) {
        const double in = block[i] / 32768.0;
        dcOut_ = in - dcIn_ + DcPole * dcOut_;
        dcIn_ = in;
        newest[i] = static_cast<float>(dcOut_);
        energy += dcOut_ * dcOut_;
    }
    const bool louder = energy > BlockRise * lastEnergy_;
    lastEnergy_ = energy;
    held_ = std::min(held_ + 1, HistoryBlocks);
    // Set again only by a block that measures its windows.
    const double lastBefore = std::exchange(lastBefore_, std::numeric_limits<double>::infinity());
    PreciseReading reading = Measure(nominalHz, lastBefore, louder);
    reading.Level = std::sqrt(energy / Block);
    return reading;
}

PreciseReading PrecisePitch::Measure(long double nominalHz, double lastBefore, bool louder) {
    const float* newest = history_.data() + (HistoryBlocks - 1) * Block;
    if (!(nominalHz > 0.0L)) {
        spectraHeld_ = false;
        ForgetSteps();
        return {};
    }
    if (nominalHz != nominal_) {
        nominal_ = nominalHz;
        spectraHeld_ = false;
        ForgetSteps();
    }
    const double nominal = static_cast<double>(nominalHz);
    const int minLag = static_cast<int>(std::floor(Rate / (nominal * Span))) - 1;
    const int maxLag = static_cast<int>(std::ceil(Rate * Span / nominal)) + 1;
    const int window = Block - maxLag - 1;
    if (minLag < 2 || window < Block / 2) {
        spectraHeld_ = false;
        return {};
    }
    const PeriodEstimate coarse = SearchPeriod(newest, window, minLag, maxLag);
    if (!coarse.Found || coarse.Aperiodicity > MaxAperiodicity) {
        spectraHeld_ = false;
        ForgetSteps();
        return {};
    }
    return Refine(Rate / coarse.Lag, lastBefore, louder);
}

PreciseReading PrecisePitch::Refine(double coarseHz, double lastBefore, bool louder) {
    if (held_ < 2) return {};
    const float* later = history_.data() + (HistoryBlocks - 2) * Block;
    std::array<double, SpectrumFrequencies> cycles{};
    for (std::size_t k = 0; k < cycles.size(); ++k) cycles[k] = static_cast<double>(k + 1) * coarseHz / Rate;
    Spectra now{};
    CentredSpectra(later, cycles, now);
    Spectra before = lastSpectra_;
    const bool haveBefore = spectraHeld_ || held_ >= 3;
    if (!spectraHeld_ && haveBefore) CentredSpectra(history_.data(), cycles, before);
    lastSpectra_ = now;
    spectraHeld_ = true;
    // Without a phase step there is no reading: the period alone is a few
    // cents out, and would make the needle jump at every pluck.
    if (!haveBefore) return {};

    double strongest = 0.0;
    double strongestBefore = 0.0;
    for (std::size_t k = 0; k < now.size(); ++k) {
        if (std::abs(now[k]) > strongest) strongestBefore = std::abs(before[k]);
        strongest = std::max(strongest, std::abs(now[k]));
    }
    lastBefore_ = strongestBefore;
    const bool afterQuiet = lastBefore <= QuietShare * strongestBefore;
    // A new pluck: the phase step crosses it, and what came before says
    // nothing of the string now. So is a block much louder than the one before: the pluck starts in it,
    // and the windows, which weigh the block before as much as it, hold
    // little of the string yet (a room's hum or noise would lend them its
    // phases).
    if (louder || strongest > (afterQuiet ? OnsetRiseAfterQuiet : OnsetRise) * strongestBefore) {
        ForgetSteps();
        afterOnset_ = false;
        return {};
    }
    // In the block after one taken for a pluck's start, the earlier window
    // still holds that block: the pluck's start, cut off, with its attack.
    // Its step is shown until the next, which replaces it rather than
    // joining it in the mean.
    const bool provisional = !afterOnset_;
    afterOnset_ = true;

    // Each partial's frequency from its phase a block on: the fundamental's
    // alone unless it is lost under the overtones, else theirs, weighted by
    // power. Each phase step is unwrapped against the estimate so far, so that
    // a higher partial's shorter ambiguity follows a lower one's.
    const bool alone = std::abs(now[0]) >= WeakFundamental * strongest;
    double estimate = coarseHz;
    double sum = 0.0;
    double weights = 0.0;
    for (std::size_t k = alone ? 0 : 1; k < (alone ? 1 : now.size()); ++k) {
        const double harmonic = static_cast<double>(k + 1);
        const double expected = 2.0 * std::numbers::pi * harmonic * estimate * Block / Rate;
        const double step = Wrapped(std::arg(now[k]) - std::arg(before[k]) - expected);
        const double w = std::norm(now[k]);
        sum += w * (estimate + step * Rate / (2.0 * std::numbers::pi * Block * harmonic));
        weights += w;
        estimate = sum / weights;
    }
    // The phase step can only name the frequency to a multiple of the block
    // rate over the partial's number; well within that of the period, or
    // it is not trusted.
    const double ambiguity = Cents(coarseHz + Rate / Block / (alone ? 1.0 : 2.0), coarseHz);
    if (!(weights > 0.0) || std::abs(Cents(estimate, coarseHz)) > std::min(MaxRefineCents, 0.4 * ambiguity)) {
        ForgetSteps();
        return {};
    }
    if (provisionalStep_) ForgetSteps();
    provisionalStep_ = provisional;
    const auto smoothed = Smoothed(estimate);
    if (!smoothed) return {};
    PreciseReading reading;
    reading.Valid = true;
    reading.Hz = static_cast<long double>(*smoothed);
    reading.Cents = 1200.0L * std::log2l(reading.Hz / nominal_);
    return reading;
}

void PrecisePitch::ForgetSteps() {
    recentCount_ = 0;
    jump_ = 0.0;
    provisionalStep_ = false;
}

std::optional<double> PrecisePitch::Smoothed(double hz) {
    if (recentCount_ > 0) {
        double mean = 0.0;
        for (int i = 0; i < recentCount_; ++i) mean += recent_[static_cast<std::size_t>(i)];
        mean /= recentCount_;
        if (std::abs(Cents(hz, mean)) > MaxSmoothedJump) {
            // A jump: the peg turned, or one bad step. Shown only once the
            // next step confirms it.
            const double pending = jump_;
            jump_ = hz;
            if (!(pending > 0.0 && std::abs(Cents(hz, pending)) <= MaxSmoothedJump / 4)) return std::nullopt;
            recent_[0] = pending;
            recentCount_ = 1;
        }
    }
    jump_ = 0.0;
    // The newest first: the rest move down one.
    for (int i = std::min(recentCount_, SmoothedBlocks - 1); i > 0; --i)
        recent_[static_cast<std::size_t>(i)] = recent_[static_cast<std::size_t>(i - 1)];
    recent_[0] = hz;
    recentCount_ = std::min(recentCount_ + 1, SmoothedBlocks);
    double mean = 0.0;
    for (int i = 0; i < recentCount_; ++i) mean += recent_[static_cast<std::size_t>(i)];
    return mean / recentCount_;
}

}  // namespace measure
