// A simulated set of capture devices, for tests and for tools that feed known
// signals through the same layer the tuner records with. Deterministic: every
// device produces the samples its source gives for frame 0, 1, 2, ... of the
// current open, at its own native rate and channel count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/backend.h"
#include "format/capture_format.h"

namespace wavein {

// The sample of one channel of one frame; frame counts from the open.
using SampleSource = std::function<std::int16_t(std::uint64_t frame, int channel)>;

// A sine of the given frequency and peak amplitude, on every channel.
SampleSource ToneSource(double hertz, double amplitude, double sampleRate);
// Mono samples, the same on every channel; silence after the end unless looped.
SampleSource VectorSource(std::vector<std::int16_t> samples, bool loop = false);

struct SimDevice {
    std::string name;
    WORD mid = 0;
    WORD pid = 0;
    bool capsFail = false;   // waveInGetDevCapsA fails for it
    bool openFails = false;  // waveInOpen fails for it (as if in use elsewhere)
    // Anything but 22,050 Hz mono makes the layer mix and/or convert.
    double nativeRate = format::SampleRate;
    int channels = 1;
    // The device vanishes after this many frames of an open: no more audio.
    std::optional<std::uint64_t> stopAfterFrames;
    // After this many frames of an open the stream fails, as on a stream
    // error or a server gone: no more audio, and the stream says so.
    std::optional<std::uint64_t> failAfterFrames;
    SampleSource source;  // empty: silence
};

// Frames at `rate` that make up `buffers` capture buffers of 2,048 samples.
std::uint64_t FramesForBuffers(std::uint64_t buffers, double rate);

enum class SimPace {
    // A buffer is filled as soon as it is queued and recording has started.
    AsFastAsQueued,
    // Audio arrives at the device's rate (2,048 samples per 92.9 ms at
    // 22,050 Hz) whether buffers are queued or not, like a real device.
    RealTime,
};

class SimBackend final : public Backend {
public:
    // mapperDevice: the device the wave mapper stands for.
    explicit SimBackend(std::vector<SimDevice> devices, SimPace pace = SimPace::AsFastAsQueued, int mapperDevice = 0);

    UINT DeviceCount() override;
    MMRESULT Caps(int device, WAVEINCAPSA& caps) override;
    MMRESULT Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) override;

    // Frames a device has delivered, over all its opens so far.
    std::uint64_t FramesDelivered(int device) const;
    // Polls FramesDelivered until it reaches `frames`; false on time-out.
    bool WaitForFrames(int device, std::uint64_t frames, std::chrono::milliseconds timeout) const;
    // Streams of the device open right now.
    int OpenStreams(int device) const;

    struct Shared;

private:
    int Resolve(int device) const;

    std::shared_ptr<Shared> shared_;
    SimPace pace_;
    int mapper_;
};

}  // namespace wavein
