// The floating-point set-up of the start and the rounding it gives.
#include <gtest/gtest.h>

#include <cfenv>

#include "measure/fpu.h"
#include "measure/rounding.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
void LoadControlWord(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// Leaves the floating-point environment as it found it.
class FpuSetup : public ::testing::Test {
protected:
    void SetUp() override {
        std::fegetenv(&saved_);
        // A pending flag would trap as soon as its exception is unmasked below.
        std::feclearexcept(FE_ALL_EXCEPT);
    }
    void TearDown() override { std::fesetenv(&saved_); }

private:
    std::fenv_t saved_{};
};

constexpr unsigned short PrecisionBits = 0x0300;   // 11 = 64-bit significand
constexpr unsigned short RoundingBits = 0x0C00;    // 00 = nearest
constexpr unsigned short ExceptionMasks = 0x003F;  // invalid, denormal, zero-divide, overflow, underflow, precision

// Start from a word with double precision, rounding down and every exception
// unmasked, so that each field has to be set rather than inherited.
TEST_F(FpuSetup, ExtendedPrecisionRoundToNearestExceptionsMasked) {
    LoadControlWord(0x0640);
    ASSERT_EQ(measure::FpuControlWord() & (PrecisionBits | RoundingBits | ExceptionMasks), 0x0600);
    measure::SetMeasurementPrecision();
    const unsigned short cw = measure::FpuControlWord();
    EXPECT_EQ(cw & PrecisionBits, PrecisionBits) << std::hex << cw;
    EXPECT_EQ(cw & RoundingBits, 0) << std::hex << cw;
    EXPECT_EQ(cw & ExceptionMasks, ExceptionMasks) << std::hex << cw;
}

// With the set-up in force an extended sum keeps bits a double would drop.
TEST_F(FpuSetup, ArithmeticCarriesA64BitSignificand) {
    LoadControlWord(0x027F);  // double precision
    measure::SetMeasurementPrecision();
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-63L;
    const long double sum = one + tiny;
    EXPECT_NE(sum, 1.0L);
}
#endif

struct Rounded {
    long double x;
    int expected;
};

void PrintTo(const Rounded& r, std::ostream* os) { *os << static_cast<double>(r.x); }

class RoundHalfEven : public ::testing::TestWithParam<Rounded> {};

TEST_P(RoundHalfEven, NearestIntegerTiesToEven) {
    measure::SetMeasurementPrecision();
    EXPECT_EQ(measure::Round(GetParam().x), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundHalfEven,
                         ::testing::Values(Rounded{200.5L, 200}, Rounded{178.5L, 178}, Rounded{-2.5L, -2},
                                           Rounded{201.5L, 202}, Rounded{-3.5L, -4}, Rounded{0.5L, 0},
                                           Rounded{2004.5455L, 2005}, Rounded{446.49L, 446}, Rounded{-0.6L, -1}));

}  // namespace
