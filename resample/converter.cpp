#include "resample/converter.h"

#include <soxr.h>

namespace resample {

namespace {

template <typename Sample>
constexpr soxr_datatype_t Datatype();
template <>
constexpr soxr_datatype_t Datatype<std::int16_t>() {
    return SOXR_INT16_I;
}
template <>
constexpr soxr_datatype_t Datatype<double>() {
    return SOXR_FLOAT64_I;
}

unsigned long Recipe(Quality quality) {
    switch (quality) {
    case Quality::Quick:
        return SOXR_QQ;
    case Quality::Low:
        return SOXR_LQ;
    case Quality::Medium:
        return SOXR_MQ;
    case Quality::High:
        return SOXR_HQ;
    case Quality::VeryHigh:
        return SOXR_VHQ;
    }
    return SOXR_HQ;
}

// Input that is not there at all tells libsoxr that the stream has ended; an
// empty piece must not.
constexpr double NoInput = 0;

}  // namespace

template <typename Sample>
std::unique_ptr<Converter<Sample>> Converter<Sample>::Create(const Settings& settings, std::string& error) {
    soxr_io_spec_t io = soxr_io_spec(Datatype<Sample>(), Datatype<Sample>());
    if (!settings.dither) io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(Recipe(settings.quality), 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(settings.threads);
    soxr_error_t e = nullptr;
    soxr_t handle = soxr_create(settings.inputRate, settings.outputRate, 1, &e, &io, &quality, &runtime);
    if (e != nullptr || handle == nullptr) {
        error = e != nullptr ? e : "no resampler";
        if (handle != nullptr) soxr_delete(handle);
        return nullptr;
    }
    return std::unique_ptr<Converter>(new Converter(handle));
}

template <typename Sample>
Converter<Sample>::~Converter() {
    soxr_delete(handle_);
}

template <typename Sample>
Step Converter<Sample>::Process(std::span<const Sample> in, std::span<Sample> out) noexcept {
    Step step;
    const void* input = in.data() != nullptr ? static_cast<const void*>(in.data()) : &NoInput;
    step.error = soxr_process(handle_, input, in.size(), &step.used, out.data(), out.size(), &step.made);
    return step;
}

template <typename Sample>
Step Converter<Sample>::Drain(std::span<Sample> out) noexcept {
    Step step;
    step.error = soxr_process(handle_, &NoInput, 0, nullptr, out.data(), out.size(), &step.made);
    return step;
}

template <typename Sample>
Step Converter<Sample>::Flush(std::span<Sample> out) noexcept {
    Step step;
    step.error = soxr_process(handle_, nullptr, 0, nullptr, out.data(), out.size(), &step.made);
    return step;
}

template <typename Sample>
const char* Converter<Sample>::Clear() noexcept {
    return soxr_clear(handle_);
}

template class Converter<std::int16_t>;
template class Converter<double>;

}  // namespace resample
