#include "tools/scan/resampler.h"

#include <algorithm>

#include "resample/converter.h"
#include "tools/scan/audio_file.h"

namespace scan {

std::unique_ptr<Resampler> Resampler::Create(int inputRate, int outputRate, std::string& error) {
    resample::Settings settings;
    settings.inputRate = inputRate;
    settings.outputRate = outputRate;
    std::string why;
    auto converter = resample::Converter<double>::Create(settings, why);
    if (!converter) {
        error = "cannot convert to " + std::to_string(outputRate) + " Hz: " + why;
        return nullptr;
    }
    // libsoxr's own ratio, so that the expected length is counted as it counts.
    const double ioRatio = static_cast<double>(inputRate) / static_cast<double>(outputRate);
    return std::unique_ptr<Resampler>(new Resampler(std::move(converter), ioRatio));
}

Resampler::Resampler(std::unique_ptr<resample::Converter<double>> converter, double ioRatio)
    : converter_(std::move(converter)), ioRatio_(ioRatio) {}

Resampler::~Resampler() = default;

void Resampler::Emit(std::size_t made, std::vector<std::int16_t>& out) {
    for (std::size_t i = 0; i < made; ++i) out.push_back(ToSample16(buffer_[i]));
    produced_ += static_cast<std::int64_t>(made);
}

// Takes out everything the input given so far makes, at the end with the
// filter's tail, and otherwise before any more goes in: libsoxr would keep the
// backlog of a high ratio inside, growing with the file (and past its 32-bit
// counts).
bool Resampler::Drain(bool end, std::vector<std::int16_t>& out, std::string& error) {
    for (;;) {
        const resample::Step step = end ? converter_->Flush(buffer_) : converter_->Drain(buffer_);
        if (step.error) {
            error = std::string("conversion failed: ") + step.error;
            return false;
        }
        if (step.made == 0) return true;
        Emit(step.made, out);
    }
}

bool Resampler::Convert(std::span<const double> input, std::vector<std::int16_t>& out, std::string& error) {
    while (!input.empty()) {
        // libsoxr takes no more input than the output buffer holds the result of.
        const resample::Step step = converter_->Process(input, buffer_);
        if (step.error) {
            error = std::string("conversion failed: ") + step.error;
            return false;
        }
        Emit(step.made, out);
        consumed_ += static_cast<std::int64_t>(step.used);
        input = input.subspan(step.used);
        if (!Drain(false, out, error)) return false;
    }
    return true;
}

bool Resampler::Finish(std::vector<std::int16_t>& out, std::string& error) {
    if (!Drain(true, out, error)) return false;
    if (produced_ != ExpectedOutput()) {
        error = "conversion ended after " + std::to_string(produced_) + " of " + std::to_string(ExpectedOutput()) +
                " samples";
        return false;
    }
    return true;
}

std::int64_t Resampler::ExpectedOutput() const {
    // Never negative, so adding a half and truncating rounds half up: the
    // count the converter's own output is held to.
    // NOLINTNEXTLINE(bugprone-incorrect-roundings)
    return static_cast<std::int64_t>(static_cast<double>(consumed_) / ioRatio_ + .5);
}

std::size_t InputFramesFor(std::size_t outputSamples, int inputRate, int outputRate, std::size_t most) {
    const double frames = static_cast<double>(outputSamples) * inputRate / outputRate;
    if (frames < 1.0) return 1;
    return std::min(most, static_cast<std::size_t>(frames));
}

}  // namespace scan
