// A mono stream resampled to the capture rate with libsoxr, fed and drained in
// bounded pieces: however far apart the two rates are, what is held at once is
// a few thousand samples, not the whole file's worth.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace resample {
template <typename Sample>
class Converter;
}

namespace scan {

class Resampler {
public:
    // Null with error set when libsoxr cannot be set up for this rate.
    static std::unique_ptr<Resampler> Create(int inputRate, int outputRate, std::string& error);

    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts input and appends every output sample it makes available,
    // rounded to 16 bits, to out. False with error set on a failure.
    bool Convert(std::span<const double> input, std::vector<std::int16_t>& out, std::string& error);

    // Flushes the filter's tail into out at the end of the input. False with
    // error set when the converter fails or its output is not the length the
    // input calls for, so a short conversion never passes for a whole one.
    bool Finish(std::vector<std::int16_t>& out, std::string& error);

    // Output samples the input so far calls for, as libsoxr counts them.
    std::int64_t ExpectedOutput() const;
    std::int64_t Produced() const { return produced_; }

private:
    Resampler(std::unique_ptr<resample::Converter<double>> converter, double ioRatio);

    bool Drain(bool end, std::vector<std::int16_t>& out, std::string& error);
    void Emit(std::size_t made, std::vector<std::int16_t>& out);

    // Output is taken this many samples at a time.
    static constexpr std::size_t OutFrames = 4096;

    std::unique_ptr<resample::Converter<double>> converter_;
    double ioRatio_;
    std::int64_t consumed_ = 0;
    std::int64_t produced_ = 0;
    double buffer_[OutFrames]{};
};

// How many input frames to read at a time so that their converted output stays
// near `outputSamples`: never fewer than 1, never more than `most`.
std::size_t InputFramesFor(std::size_t outputSamples, int inputRate, int outputRate, std::size_t most);

}  // namespace scan
