// The running sums four chains at a time, scheduled by hand for x86-64.
//
// A product of a 16-bit sample and a float is exact in double (16 + 24
// significant bits), so SSE forms the products and the x87 unit only does
// term := product - term and sum := sum + term, reading each product back
// as a memory operand: the four terms and four sums then fill its eight
// registers, where with the sample and the product on the stack only three
// chains fit. Every value rounds exactly as in the portable loop: the product
// is exact either way, the subtraction and the add are the same 80-bit ones.
// The compiler's own schedule of the same idea (an fxch per operand) is
// slower than the portable loop; this one needs three a sample.
#include <algorithm>
#include <cstddef>

#include "measure/running_sums.h"

namespace measure {

namespace {

// Four samples a turn. On entry st(0)..st(3) hold the terms and st(4)..st(7)
// the sums of chains 0..3; each sample's fxch moves the terms round one
// place, and after four samples they are back where they started. The
// products of a sample go through the scratch on their way to the x87 unit;
// forming them does not wait on the chains, so it runs ahead of them.
void FourChains(const float* const* refs, std::int32_t count, const std::int16_t* work, long double* sums) {
    alignas(64) double scratch[16];
    long double state[8]{};  // terms, then sums
    const std::int32_t whole = count - count % 4;
    if (whole > 0) {
        std::int64_t n = whole / 4;
        const float* r0 = refs[0];
        const float* r1 = refs[1];
        const float* r2 = refs[2];
        const float* r3 = refs[3];
        const std::int16_t* w = work;
        __asm__ volatile(
            "fldt 112(%[s])\n\t"
            "fldt 96(%[s])\n\t"
            "fldt 80(%[s])\n\t"
            "fldt 64(%[s])\n\t"
            "fldt 48(%[s])\n\t"
            "fldt 32(%[s])\n\t"
            "fldt 16(%[s])\n\t"
            "fldt 0(%[s])\n\t"
            "1:\n\t"
            "movswl 0(%[w]), %%eax\n\t"
            "cvtsi2sd %%eax, %%xmm0\n\t"
            "cvtss2sd 0(%[r0]), %%xmm1\n\t"
            "mulsd %%xmm0, %%xmm1\n\t"
            "movsd %%xmm1, 0(%[q])\n\t"
            "cvtss2sd 0(%[r1]), %%xmm2\n\t"
            "mulsd %%xmm0, %%xmm2\n\t"
            "movsd %%xmm2, 8(%[q])\n\t"
            "cvtss2sd 0(%[r2]), %%xmm3\n\t"
            "mulsd %%xmm0, %%xmm3\n\t"
            "movsd %%xmm3, 16(%[q])\n\t"
            "cvtss2sd 0(%[r3]), %%xmm4\n\t"
            "mulsd %%xmm0, %%xmm4\n\t"
            "movsd %%xmm4, 24(%[q])\n\t"
            "fsubrl 0(%[q])\n\t"
            "fadd %%st, %%st(4)\n\t"
            "fxch %%st(1)\n\t"
            "fsubrl 8(%[q])\n\t"
            "fadd %%st, %%st(5)\n\t"
            "fxch %%st(2)\n\t"
            "fsubrl 16(%[q])\n\t"
            "fadd %%st, %%st(6)\n\t"
            "fxch %%st(3)\n\t"
            "fsubrl 24(%[q])\n\t"
            "fadd %%st, %%st(7)\n\t"
            "movswl 2(%[w]), %%eax\n\t"
            "cvtsi2sd %%eax, %%xmm0\n\t"
            "cvtss2sd 4(%[r0]), %%xmm1\n\t"
            "mulsd %%xmm0, %%xmm1\n\t"
            "movsd %%xmm1, 32(%[q])\n\t"
            "cvtss2sd 4(%[r1]), %%xmm2\n\t"
            "mulsd %%xmm0, %%xmm2\n\t"
            "movsd %%xmm2, 40(%[q])\n\t"
            "cvtss2sd 4(%[r2]), %%xmm3\n\t"
            "mulsd %%xmm0, %%xmm3\n\t"
            "movsd %%xmm3, 48(%[q])\n\t"
            "cvtss2sd 4(%[r3]), %%xmm4\n\t"
            "mulsd %%xmm0, %%xmm4\n\t"
            "movsd %%xmm4, 56(%[q])\n\t"
            "fsubrl 56(%[q])\n\t"
            "fadd %%st, %%st(7)\n\t"
            "fxch %%st(1)\n\t"
            "fsubrl 32(%[q])\n\t"
            "fadd %%st, %%st(4)\n\t"
            "fxch %%st(2)\n\t"
            "fsubrl 40(%[q])\n\t"
            "fadd %%st, %%st(5)\n\t"
            "fxch %%st(3)\n\t"
            "fsubrl 48(%[q])\n\t"
            "fadd %%st, %%st(6)\n\t"
            "movswl 4(%[w]), %%eax\n\t"
            "cvtsi2sd %%eax, %%xmm0\n\t"
            "cvtss2sd 8(%[r0]), %%xmm1\n\t"
            "mulsd %%xmm0, %%xmm1\n\t"
            "movsd %%xmm1, 64(%[q])\n\t"
            "cvtss2sd 8(%[r1]), %%xmm2\n\t"
            "mulsd %%xmm0, %%xmm2\n\t"
            "movsd %%xmm2, 72(%[q])\n\t"
            "cvtss2sd 8(%[r2]), %%xmm3\n\t"
            "mulsd %%xmm0, %%xmm3\n\t"
            "movsd %%xmm3, 80(%[q])\n\t"
            "cvtss2sd 8(%[r3]), %%xmm4\n\t"
            "mulsd %%xmm0, %%xmm4\n\t"
            "movsd %%xmm4, 88(%[q])\n\t"
            "fsubrl 80(%[q])\n\t"
            "fadd %%st, %%st(6)\n\t"
            "fxch %%st(1)\n\t"
            "fsubrl 88(%[q])\n\t"
            "fadd %%st, %%st(7)\n\t"
            "fxch %%st(2)\n\t"
            "fsubrl 64(%[q])\n\t"
            "fadd %%st, %%st(4)\n\t"
            "fxch %%st(3)\n\t"
            "fsubrl 72(%[q])\n\t"
            "fadd %%st, %%st(5)\n\t"
            "movswl 6(%[w]), %%eax\n\t"
            "cvtsi2sd %%eax, %%xmm0\n\t"
            "cvtss2sd 12(%[r0]), %%xmm1\n\t"
            "mulsd %%xmm0, %%xmm1\n\t"
            "movsd %%xmm1, 96(%[q])\n\t"
            "cvtss2sd 12(%[r1]), %%xmm2\n\t"
            "mulsd %%xmm0, %%xmm2\n\t"
            "movsd %%xmm2, 104(%[q])\n\t"
            "cvtss2sd 12(%[r2]), %%xmm3\n\t"
            "mulsd %%xmm0, %%xmm3\n\t"
            "movsd %%xmm3, 112(%[q])\n\t"
            "cvtss2sd 12(%[r3]), %%xmm4\n\t"
            "mulsd %%xmm0, %%xmm4\n\t"
            "movsd %%xmm4, 120(%[q])\n\t"
            "fsubrl 104(%[q])\n\t"
            "fadd %%st, %%st(5)\n\t"
            "fxch %%st(1)\n\t"
            "fsubrl 112(%[q])\n\t"
            "fadd %%st, %%st(6)\n\t"
            "fxch %%st(2)\n\t"
            "fsubrl 120(%[q])\n\t"
            "fadd %%st, %%st(7)\n\t"
            "fxch %%st(3)\n\t"
            "fsubrl 96(%[q])\n\t"
            "fadd %%st, %%st(4)\n\t"
            "addq $8, %[w]\n\t"
            "addq $16, %[r0]\n\t"
            "addq $16, %[r1]\n\t"
            "addq $16, %[r2]\n\t"
            "addq $16, %[r3]\n\t"
            "decq %[n]\n\t"
            "jnz 1b\n\t"
            "fstpt 0(%[s])\n\t"
            "fstpt 16(%[s])\n\t"
            "fstpt 32(%[s])\n\t"
            "fstpt 48(%[s])\n\t"
            "fstpt 64(%[s])\n\t"
            "fstpt 80(%[s])\n\t"
            "fstpt 96(%[s])\n\t"
            "fstpt 112(%[s])\n\t"
            : [w] "+r"(w), [r0] "+r"(r0), [r1] "+r"(r1), [r2] "+r"(r2), [r3] "+r"(r3), [n] "+r"(n)
            : [s] "r"(state), [q] "r"(scratch)
            : "memory", "cc", "rax", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "st", "st(1)", "st(2)", "st(3)", "st(4)",
              "st(5)", "st(6)", "st(7)");
    }
    // The last samples short of four, as the portable loop does them.
    for (std::int32_t i = whole; i < count; ++i) {
        const long double x = work[i];
        for (std::size_t c = 0; c < 4; ++c) {
            state[c] = x * static_cast<long double>(refs[c][i]) - state[c];
            state[4 + c] = state[4 + c] + state[c];
        }
    }
    std::copy(state + 4, state + 8, sums);
}
}  // namespace

void RunningSumsX86_64(const float* const* refs, int chains, std::int32_t count, const std::int16_t* work,
                       long double* sums) {
    int c = 0;
    for (; c + 4 <= chains; c += 4) FourChains(refs + c, count, work, sums + c);
    if (c < chains) RunningSumsPortable(refs + c, chains - c, count, work, sums + c);
}

}  // namespace measure
