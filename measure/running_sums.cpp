#include "measure/running_sums.h"

#include <cstddef>

namespace measure {

namespace {

// N chains side by side; unrolled so that all 2N values stay in the x87
// registers (three chains, the sample and the product fill all eight).
template <std::size_t N>
void Chains(const float* const* refs, std::int32_t count, const std::int16_t* work, long double* sums) {
    long double term[N]{};
    long double sum[N]{};
    const float* ref[N];
#pragma GCC unroll 4
    for (std::size_t c = 0; c < N; ++c) ref[c] = refs[c];
    for (std::int32_t i = 0; i < count; ++i) {
        const long double x = work[i];
#pragma GCC unroll 4
        for (std::size_t c = 0; c < N; ++c) term[c] = x * static_cast<long double>(ref[c][i]) - term[c];
#pragma GCC unroll 4
        for (std::size_t c = 0; c < N; ++c) sum[c] = sum[c] + term[c];
    }
#pragma GCC unroll 4
    for (std::size_t c = 0; c < N; ++c) sums[c] = sum[c];
}

}  // namespace

void RunningSumsPortable(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work,
                         long double* sums) {
    int c = 0;
    for (; c + 3 <= chains; c += 3) Chains<3>(refs + c, count, work, sums + c);
    if (chains - c == 2) Chains<2>(refs + c, count, work, sums + c);
    if (chains - c == 1) Chains<1>(refs + c, count, work, sums + c);
}

void RunningSums(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work,
                 long double* sums) {
#if VADORIR_X86_64_KERNEL
    RunningSumsX86_64(refs, chains, count, work, sums);
#else
    RunningSumsPortable(refs, chains, count, work, sums);
#endif
}

}  // namespace measure
