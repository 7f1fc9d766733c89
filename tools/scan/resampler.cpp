#include "tools/scan/resampler.h"

#include <soxr.h>

#include <algorithm>

#include "tools/scan/audio_file.h"

namespace scan {

namespace {

soxr_t Handle(void* p) { return static_cast<soxr_t>(p); }

}  // namespace

std::unique_ptr<Resampler> Resampler::Create(int inputRate, int outputRate, std::string& error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t e = nullptr;
    soxr_t soxr = soxr_create(inputRate, outputRate, 1, &e, &io, &quality, nullptr);
    if (e || !soxr) {
        error = std::string("cannot convert to ") + std::to_string(outputRate) +
                " Hz: " + (e ? e : "no resampler");
        if (soxr) soxr_delete(soxr);
        return nullptr;
    }
    // libsoxr's own ratio, so that the expected length is counted as it counts.
    const double ioRatio = static_cast<double>(inputRate) / static_cast<double>(outputRate);
    return std::unique_ptr<Resampler>(new Resampler(soxr, ioRatio));
}

Resampler::~Resampler() { soxr_delete(Handle(soxr_)); }

void Resampler::Emit(std::size_t made, std::vector<std::int16_t>& out) {
    for (std::size_t i = 0; i < made; ++i) out.push_back(ToSample16(buffer_[i]));
    produced_ += static_cast<std::int64_t>(made);
}

// Takes out everything the input given so far makes, before any more goes in:
// libsoxr would otherwise keep the backlog of a high ratio inside, growing with
// the file (and past its 32-bit counts).
bool Resampler::Drain(const double* anyInput, std::vector<std::int16_t>& out, std::string& error) {
    for (;;) {
        std::size_t made = 0;
        const soxr_error_t e =
            soxr_process(Handle(soxr_), anyInput, 0, nullptr, buffer_, OutFrames, &made);
        if (e) {
            error = std::string("conversion failed: ") + e;
            return false;
        }
        if (made == 0) return true;
        Emit(made, out);
    }
}

bool Resampler::Convert(std::span<const double> input, std::vector<std::int16_t>& out,
                        std::string& error) {
    while (!input.empty()) {
        // libsoxr takes no more input than the output buffer holds the result of.
        std::size_t used = 0, made = 0;
        const soxr_error_t e = soxr_process(Handle(soxr_), input.data(), input.size(), &used,
                                            buffer_, OutFrames, &made);
        if (e) {
            error = std::string("conversion failed: ") + e;
            return false;
        }
        Emit(made, out);
        consumed_ += static_cast<std::int64_t>(used);
        const double* at = input.data();
        input = input.subspan(used);
        if (!Drain(at, out, error)) return false;
    }
    return true;
}

bool Resampler::Finish(std::vector<std::int16_t>& out, std::string& error) {
    for (;;) {
        std::size_t made = 0;
        const soxr_error_t e =
            soxr_process(Handle(soxr_), nullptr, 0, nullptr, buffer_, OutFrames, &made);
        if (e) {
            error = std::string("conversion failed: ") + e;
            return false;
        }
        if (made == 0) break;
        Emit(made, out);
    }
    if (produced_ != ExpectedOutput()) {
        error = "conversion ended after " + std::to_string(produced_) + " of " +
                std::to_string(ExpectedOutput()) + " samples";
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
