// One libsoxr resampler for a mono stream, owned: set up with the two rates,
// the sample type (the same in and out), the quality and the threads, and
// freed with it. Every call is libsoxr's own, one to one, so that what comes
// out is exactly what libsoxr makes of the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct soxr;

namespace resample {

// libsoxr's quality recipes, from its quick one to its very high one.
enum class Quality { Quick, Low, Medium, High, VeryHigh };

struct Settings {
    double inputRate = 0;
    double outputRate = 0;
    Quality quality = Quality::High;
    // libsoxr's own threads; 1 is also what it runs with when given none.
    unsigned threads = 1;
    // 16-bit output only: without dither the same input always gives the same
    // samples.
    bool dither = true;
};

// What one call took and made; error is libsoxr's text, null when it went well.
struct Step {
    std::size_t used = 0;
    std::size_t made = 0;
    const char* error = nullptr;
};

// Sample is std::int16_t or double.
template <typename Sample>
class Converter {
public:
    // Null, with libsoxr's reason in error, when it cannot be set up.
    static std::unique_ptr<Converter> Create(const Settings& settings, std::string& error);

    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Takes input, no more than out has room for the result of, and writes
    // what is ready.
    Step Process(std::span<const Sample> in, std::span<Sample> out) noexcept;
    // Writes what the input given so far makes, and takes none.
    Step Drain(std::span<Sample> out) noexcept;
    // The input has ended: writes what is ready, the filter's tail included.
    Step Flush(std::span<Sample> out) noexcept;
    // Forgets all input, as if newly set up; libsoxr's error text or null.
    const char* Clear() noexcept;

private:
    explicit Converter(soxr* handle) noexcept : handle_(handle) {}

    soxr* handle_;
};

extern template class Converter<std::int16_t>;
extern template class Converter<double>;

}  // namespace resample
