// The precise reading: the pitch of the string being measured, in cents from
// its nominal frequency, worked out afresh after every block from the same
// 22,050 Hz stream the meter reads. It stands beside the classic cycle and
// changes nothing of it. A processor is an owned value: it keeps a short
// history of its own and allocates nothing once constructed.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>

#include "format/capture_format.h"

namespace measure {

struct PreciseReading {
    bool Valid = false;        // false: no string heard in this block
    long double Hz = 0.0L;     // the measured fundamental
    long double Cents = 0.0L;  // from the nominal frequency; negative = flat
    // The block's RMS level, 1 = full scale, with or without a reading: what
    // tells a string still ringing from one gone quiet, and a new pluck.
    double Level = 0.0;
};

// The nominal pitch of a selector item (0 = E2 .. 5 = E4) in standard tuning
// at A4 = 440 Hz; 0 for anything else.
long double NominalFrequency(int item);

class PrecisePitch {
public:
    PrecisePitch();
    // Forgets the history (a new stream, a new string).
    void Reset();
    // One block of the capture format (2,048 samples); nominalHz is the
    // string being measured (the selected item, or Auto's choice).
    PreciseReading Feed(const std::int16_t* block, long double nominalHz);

private:
    static constexpr int HistoryBlocks = 3;
    static constexpr std::size_t Partials = 4;  // the fundamental and three overtones
    // The phase steps averaged: the mean frequency over this many blocks, as
    // the phase advance across them gives it.
    static constexpr int SmoothedBlocks = 5;
    using Spectra = std::array<std::complex<double>, Partials>;

    // Feed's work once the block is in: the reading, without its level.
    PreciseReading Measure(long double nominalHz, double lastBefore, bool louder);
    // lastBefore: the strength of the window before the last, as the block
    // before saw it (infinite when it did not look); louder: the newest block
    // has much more energy than the one before.
    PreciseReading Refine(double coarseHz, double lastBefore, bool louder);
    // The mean of the last steps with this one, or none while a jump waits
    // to be confirmed.
    std::optional<double> Smoothed(double hz);
    void ForgetSteps();

    // The newest three blocks, oldest first, with the DC taken out.
    std::array<float, HistoryBlocks * format::BlockSamples> history_{};
    int held_ = 0;  // blocks of history_ filled, up to HistoryBlocks
    double dcIn_ = 0.0;
    double dcOut_ = 0.0;
    double lastEnergy_ = 0.0;  // of the newest block, DC taken out
    long double nominal_ = 0.0L;
    // The partials of the newest two blocks as the last Feed saw them: the
    // older of the two stretches the next block's phases are compared with.
    Spectra lastSpectra_{};
    bool spectraHeld_ = false;
    // The strongest partial's strength in the window before the last, as
    // the last Feed measured it; infinite when it measured none.
    double lastBefore_ = std::numeric_limits<double>::infinity();
    // The last refined frequencies, newest first.
    std::array<double, SmoothedBlocks> recent_{};
    int recentCount_ = 0;
    double jump_ = 0.0;  // a step far from the others, waiting to be confirmed
    // Whether a step was measured since the last block taken for a pluck's
    // start, and whether the last step was the first after one (its earlier
    // window held that block).
    bool afterOnset_ = true;
    bool provisionalStep_ = false;
};

}  // namespace measure
