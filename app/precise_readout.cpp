#include "app/precise_readout.h"

#include <algorithm>
#include <cmath>

#include "measure/number_text.h"

namespace app {

std::optional<std::int32_t> CentTenths(const measure::PreciseReading& reading) {
    if (!reading.Valid || !std::isfinite(reading.Cents)) return std::nullopt;
    constexpr long double Limit = 9999999.0L;
    const long double tenths = std::clamp(std::round(reading.Cents * 10.0L), -Limit, Limit);
    return static_cast<std::int32_t>(tenths);
}

const char* StringNoteName(int item) {
    static const char* const names[] = {"E2", "A2", "D3", "G3", "B3", "E4"};
    return item >= 0 && item < 6 ? names[item] : "";
}

std::string PreciseReadoutText(int item, std::optional<std::int32_t> tenths, const std::string& decimalSeparator) {
    std::string text = StringNoteName(item);
    text += "  ";
    if (!tenths) {
        // To the hundredth of a hertz, trailing zeros dropped: "110 Hz".
        const long double hz = std::round(measure::NominalFrequency(item) * 100.0L) / 100.0L;
        text += measure::FormatGeneral(hz, decimalSeparator);
        text += " Hz";
        return text;
    }
    const std::int32_t t = *tenths;
    const std::int32_t whole = t < 0 ? -t : t;
    if (t > 0) text += '+';
    if (t < 0) text += '-';
    text += std::to_string(whole / 10);
    text += decimalSeparator;
    text += static_cast<char>('0' + whole % 10);
    text += " cents";
    return text;
}

}  // namespace app
