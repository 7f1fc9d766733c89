// The running sums the correlations are made of: for each reference row,
// term := x * ref - term and sum := sum + term over the samples, every value
// an 80-bit extended one.
#pragma once

#include <cstdint>

namespace measure {

// sums[c] := the running sum of refs[c] over work[0 .. count - 1], for c in
// [0, chains). Each chain's arithmetic and order are exactly its own; the
// chains are only walked through the samples three at a time, as one chain's
// adds wait on each other and the x87 unit has room for three.
void RunningSums(const float* const* refs, int chains, std::int32_t count,
                 const std::int16_t* work, long double* sums);

}  // namespace measure
