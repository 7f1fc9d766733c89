#include "measure/number_text.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>

namespace measure {

std::string FormatGeneral(long double value, const std::string& decimalSeparator) {
    // to_chars ignores the process locale, so the separator is ours to choose.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
    std::string out(text, result.ptr);
    if (const auto dot = out.find('.'); dot != std::string::npos) out.replace(dot, 1, decimalSeparator);
    return out;
}

std::string UserDecimalSeparator() {
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return ".";
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    std::string sep = (radix != nullptr && radix[0] != '\0') ? radix : ".";
    freelocale(user);
    return sep;
}

}  // namespace measure
