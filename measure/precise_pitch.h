// The precise reading: the pitch of the string being measured, in cents from
// its nominal frequency, worked out afresh after every block from the same
// 22,050 Hz stream the meter reads. It stands beside the classic cycle and
// changes nothing of it. A processor is an owned value: it keeps a short
// history of its own and allocates nothing once constructed.
#pragma once

#include <cstdint>

namespace measure {

struct PreciseReading {
    bool Valid = false;        // false: no string heard in this block
    long double Hz = 0.0L;     // the measured fundamental
    long double Cents = 0.0L;  // from the nominal frequency; negative = flat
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
};

}  // namespace measure
