// The running sums the correlations are made of: for each reference row,
// term := x * ref - term and sum := sum + term over the samples, every value
// an 80-bit extended one.
#pragma once

#include <cstdint>

namespace measure {

// sums[c] := the running sum of refs[c] over work[0 .. count - 1], for c in
// [0, chains). Each chain's arithmetic and order are exactly its own; the
// chains are only walked through the samples several at a time, as one
// chain's adds wait on each other. The fastest loop built for this machine.
void RunningSums(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work, long double* sums);

// The portable loop, three chains at a time (the x87 unit has room for three
// with the sample and the product): the fallback, and the reference the
// others must match to the bit.
void RunningSumsPortable(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work,
                         long double* sums);

#if VADORIR_X86_64_KERNEL
// Four chains at a time, scheduled by hand (running_sums_x86_64.cpp).
void RunningSumsX86_64(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work,
                       long double* sums);
#endif

}  // namespace measure
