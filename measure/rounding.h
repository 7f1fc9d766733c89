// Round and div as the measurement uses them.
#pragma once

#include <cmath>
#include <cstdint>

namespace measure {

// Nearest integer, an exact half to the even neighbour (200.5 -> 200). lrint
// rounds in the current mode, which the start-up sets to nearest.
inline std::int32_t Round(long double x) { return static_cast<std::int32_t>(std::lrint(x)); }

}  // namespace measure
