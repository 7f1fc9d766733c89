// What the readout field says in the precise mode: the string's note and how
// far the string is off, "E2  -12.4 cents", or, with no reading, the note and
// its frequency, "E2  82.41 Hz". Plain text; the window sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "measure/precise_pitch.h"

namespace app {

// The reading to the nearest tenth of a cent, as the readout shows it and the
// precise face draws it; none without a reading (or with one that is not a
// number). Held to +-999999.9 cents.
std::optional<std::int32_t> CentTenths(const measure::PreciseReading& reading);

// "E2", "A2", "D3", "G3", "B3", "E4" for the selector's items 0..5; "" else.
const char* StringNoteName(int item);

// The readout for a selector item and a reading in tenths of a cent (none:
// the note's frequency instead), with the user's decimal separator.
std::string PreciseReadoutText(int item, std::optional<std::int32_t> tenths, const std::string& decimalSeparator);

}  // namespace app
