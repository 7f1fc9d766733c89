// Where a block starts on the recording's timeline, for reading the lines
// against a recording.
#pragma once

#include <cstdint>
#include <string>

namespace scan {

// The block's start in seconds, block x 2048 / 22050, rounded to six decimals
// from the exact quotient: "0.000000", "0.092880", "40.960000".
std::string BlockStartText(std::int64_t block);

// The header of the column.
inline constexpr const char* BlockStartHeader = "time";

}  // namespace scan
