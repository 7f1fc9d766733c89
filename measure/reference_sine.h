// The extended-precision sine the reference tables are built with.
#pragma once

#include <cmath>

namespace measure {

// The x87 sine instruction is about five times quicker than the library's
// sinl, which is what keeps a string change's 71,708 sines well inside a few
// milliseconds. Its argument reduction uses a 66-bit pi, so next to a
// multiple of pi (a result near zero) it loses relative accuracy; there the
// library's sine is used. Rounded to single precision, the tables come out
// the same as with the library's sine for every string.
inline long double ReferenceSine(long double x) {
#if defined(__x86_64__) || defined(__i386__)
    if (std::fabs(x) < 1.0e6L) {
        long double r;
        __asm__("fsin" : "=t"(r) : "0"(x));
        if (std::fabs(r) >= 1.0e-6L) return r;
    }
#endif
    return std::sin(x);
}

}  // namespace measure
