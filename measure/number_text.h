// Numbers as the readout shows them.
#pragma once

#include <string>

namespace measure {

// General format: at most 15 significant digits, trailing zeros of the fraction
// dropped (and the separator with them), the given decimal separator.
std::string FormatGeneral(long double value, const std::string& decimalSeparator);

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG), "."
// when the locale gives none or cannot be loaded.
std::string UserDecimalSeparator();

}  // namespace measure
