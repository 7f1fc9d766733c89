#include "tools/scan/block_time.h"

#include <cinttypes>
#include <cstdio>
#include <numeric>

#include "tools/scan/audio_file.h"
#include "tools/scan/scan_session.h"

namespace scan {

std::string BlockStartText(std::int64_t block) {
    // Microseconds = block x Num / Den, with the fraction in lowest terms; in
    // integers, so no binary fraction rounds a printed digit the wrong way.
    constexpr std::int64_t Micro = 1000000;
    constexpr std::int64_t Common =
        std::gcd(static_cast<std::int64_t>(BlockSamples) * Micro, std::int64_t{CaptureRate});
    constexpr std::int64_t Num = static_cast<std::int64_t>(BlockSamples) * Micro / Common;
    constexpr std::int64_t Den = CaptureRate / Common;
    // Split so that no product leaves 64 bits. Den is odd, so no quotient
    // falls on a half.
    static_assert(Den % 2 == 1);
    const std::int64_t whole = block / Den;
    const std::int64_t rest = block % Den;
    const std::int64_t micros = whole * Num + (2 * rest * Num + Den) / (2 * Den);
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, micros / Micro, micros % Micro);
    return text;
}

}  // namespace scan
