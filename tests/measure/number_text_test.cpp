// Numbers as the readout writes them.
#include <gtest/gtest.h>

#include <locale.h>
#include <cstdlib>
#include <optional>
#include <string>

#include "measure/number_text.h"
#include "measure/rounding.h"
#include "support.h"

namespace {

using measure::FormatGeneral;

// One conversion to check. The field what also becomes the gtest name suffix, so it has to be
// unique in the suite and hold only letters, digits or underscores.
struct Formatted {
    const char* what;
    long double value;
    const char* separator;
    const char* text;
};

void PrintTo(const Formatted& f, std::ostream* os) { *os << f.what; }

class GeneralFormat : public ::testing::TestWithParam<Formatted> {};

TEST_P(GeneralFormat, Text) {
    const Formatted f = GetParam();
    EXPECT_EQ(FormatGeneral(f.value, f.separator), f.text);
}

// The expected texts keep at most fifteen significant digits and drop trailing zeros: 2/3 ends in
// 7 after rounding, and 4400 * 0.1L prints as 440 with no separator even when a comma is asked
// for.
INSTANTIATE_TEST_SUITE_P(
    Values, GeneralFormat,
    ::testing::Values(
        // The centre figures come from Round(f * 40) * 0.1, never exact in binary.
        Formatted{"LowECentre", 6593 * 0.1L, ".", "659.3"}, Formatted{"LowECentreComma", 6593 * 0.1L, ",", "659,3"},
        Formatted{"ACentre", 4400 * 0.1L, ".", "440"}, Formatted{"ACentreComma", 4400 * 0.1L, ",", "440"},
        Formatted{"GCentre", 7840 * 0.1L, ".", "784"}, Formatted{"BCentre", 4939 * 0.1L, ".", "493.9"},
        Formatted{"OneThird", 1.0L / 3, ".", "0.333333333333333"},
        Formatted{"TwoThirdsRoundsUp", 2.0L / 3, ".", "0.666666666666667"},
        Formatted{"FifteenDigitInteger", 123456789012345.0L, ".", "123456789012345"},
        Formatted{"Integer", 626.0L, ".", "626"}, Formatted{"IntegerTrailingZeros", 100.0L, ".", "100"},
        Formatted{"Zero", 0.0L, ".", "0"}, Formatted{"Negative", -2.5L, ".", "-2.5"},
        Formatted{"FractionWithZeroInside", 1000.5L, ",", "1000,5"}, Formatted{"SmallFraction", 0.05L, ".", "0.05"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.what); });

// Sets LC_ALL for one test and puts the previous value back.
class LocaleVariable {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may stop being valid once the variable changes.
    explicit LocaleVariable(const char* value) {
        if (const char* old = std::getenv("LC_ALL")) previous_ = old;
        setenv("LC_ALL", value, 1);
    }
    ~LocaleVariable() {
        // An empty previous_ means the variable was not set at all, which differs from set to an
        // empty text, so it is removed again.
        if (previous_)
            setenv("LC_ALL", previous_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }

private:
    std::optional<std::string> previous_;
};

// newlocale returns null for a name the system cannot load; a locale it does create is only a
// probe and is freed at once.
bool LocaleInstalled(const char* name) {
    locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) return false;
    freelocale(l);
    return true;
}

TEST(UserDecimalSeparator, CLocaleGivesPoint) {
    LocaleVariable lc("C");
    EXPECT_EQ(measure::UserDecimalSeparator(), ".");
}

TEST(UserDecimalSeparator, GermanLocaleGivesComma) {
    // Asked before LC_ALL changes, so a machine without the German locale skips the test and does
    // not fail it.
    if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not generated here";
    LocaleVariable lc("de_DE.UTF-8");
    EXPECT_EQ(measure::UserDecimalSeparator(), ",");
}

TEST(UserDecimalSeparator, UnknownLocaleFallsBackToPoint) {
    LocaleVariable lc("xx_NOWHERE.UTF-8");
    EXPECT_EQ(measure::UserDecimalSeparator(), ".");
}

}  // namespace
