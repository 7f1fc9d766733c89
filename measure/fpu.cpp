#include "measure/fpu.h"

namespace measure {

namespace {
// Precision control 11 (64-bit significand), rounding control 00 (nearest),
// all six exception masks set.
constexpr unsigned short ExtendedNearestMasked = 0x037F;
}  // namespace

void SetMeasurementPrecision() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw = ExtendedNearestMasked;
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

unsigned short FpuControlWord() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
#else
    return 0;
#endif
}

}  // namespace measure
