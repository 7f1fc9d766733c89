// The real backend: the system's capture devices through PortAudio.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "capture/audio_service.h"
#include "capture/backend.h"
#include "format/capture_format.h"

namespace wavein {
namespace {

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// PortAudio's enumeration probes every ALSA device and the JACK server, and
// its host API code reports every failed attempt to open a device; all of it
// goes straight to stderr and means nothing to the user of a tuner. ALSA's own
// messages go to a silent handler; the rest is kept off the terminal by
// pointing fd 2 at /dev/null around the few PortAudio calls that probe.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        redirected_ = saved_ >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (redirected_) ::dup2(saved_, STDERR_FILENO);
        if (saved_ >= 0) ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
    bool redirected_ = false;
};

// Every call below runs on the audio service's thread (capture/backend.h),
// except Failed, which reads what the stream's own callbacks recorded.

PaError InitializeQuietly() {
    snd_lib_error_set_handler(&SilentAlsaError);
    QuietStderr quiet;
    return Pa_Initialize();
}

class PortAudioStream final : public Stream {
public:
    PortAudioStream(AudioSink& sink, int& openStreams) : sink_(sink), openStreams_(openStreams) {
        ++openStreams_;
    }
    ~PortAudioStream() override {
        ExpectServiceThread("closing a stream");
        if (stream_ != nullptr) {
            Stop();
            Pa_CloseStream(stream_);
        }
        --openStreams_;
    }
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    PaError Open(const PaStreamParameters& input, double rate) {
        // Audio in periods of one capture buffer's length: the tuner needs a
        // whole block before it measures, and fewer, larger periods keep the
        // audio threads asleep most of the time.
        const auto frames = static_cast<unsigned long>(rate * format::BlockSamples / format::SampleRate);
        const PaError error = Pa_OpenStream(&stream_, &input, nullptr, rate, frames, paNoFlag,
                                            &PortAudioStream::Callback, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return error;
        }
        Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::Finished);
        return paNoError;
    }

    MMRESULT Start() override {
        ExpectServiceThread("Start");
        if (Pa_IsStreamActive(stream_) == 1) return MMSYSERR_NOERROR;
        stopping_.store(false);
        QuietStderr quiet;
        if (Pa_StartStream(stream_) == paNoError) return MMSYSERR_NOERROR;
        failed_.store(true);
        return MMSYSERR_ERROR;
    }

    void Stop() override {
        // Abort rather than stop: nothing recorded is worth waiting for, and
        // either way the callback has finished when it returns.
        ExpectServiceThread("Stop");
        stopping_.store(true);
        if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
    }

    bool Failed() const noexcept override { return failed_.load(); }

private:
    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        if (input != nullptr) self->sink_.Deliver(static_cast<const std::int16_t*>(input), frames);
        return paContinue;
    }

    // PortAudio calls this when the stream has become inactive: after our
    // stop, or on its own when the host's audio thread gave up (the ALSA host
    // does when the device or the server behind it goes away).
    static void Finished(void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        if (!self->stopping_.load()) self->failed_.store(true);
    }

    AudioSink& sink_;
    int& openStreams_;
    PaStream* stream_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
};

class PortAudioBackend final : public Backend {
public:
    PortAudioBackend() {
        ExpectServiceThread("starting PortAudio");
        initialized_ = InitializeQuietly() == paNoError;
        Enumerate();
    }
    ~PortAudioBackend() override { Release(); }
    PortAudioBackend(const PortAudioBackend&) = delete;
    PortAudioBackend& operator=(const PortAudioBackend&) = delete;

    UINT DeviceCount() override { return static_cast<UINT>(devices_.size()); }

    void Refresh() override {
        ExpectServiceThread("Refresh");
        // PortAudio only sees devices added since its start after a restart,
        // which would close streams still open: those come first.
        if (openStreams_ > 0) return;
        if (initialized_) {
            QuietStderr quiet;
            Pa_Terminate();
        }
        initialized_ = InitializeQuietly() == paNoError;
        Enumerate();
    }

    void Release() override {
        ExpectServiceThread("Release");
        devices_.clear();
        if (!initialized_) return;
        initialized_ = false;
        QuietStderr quiet;
        Pa_Terminate();
    }

    MMRESULT Caps(int device, WAVEINCAPSA& caps) override {
        ExpectServiceThread("Caps");
        const PaDeviceIndex index = ToPortAudio(device);
        const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
        if (info == nullptr) return MMSYSERR_BADDEVICEID;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        const WORD mid = api != nullptr ? static_cast<WORD>(api->type) : 0;
        const WORD channels = static_cast<WORD>(std::min(info->maxInputChannels, 0xFFFF));
        FillCaps(caps, info->name != nullptr ? info->name : "", mid, static_cast<WORD>(index), channels);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) override {
        ExpectServiceThread("Open");
        const PaDeviceIndex index = ToPortAudio(device);
        const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
        if (info == nullptr) return MMSYSERR_BADDEVICEID;

        // The capture format itself first; then rates the device is likely
        // to have, mono before stereo, converted to 22,050 Hz mono by the layer.
        std::vector<std::pair<double, int>> tries;
        const auto add = [&](double rate, int channels) {
            if (rate <= 0 || channels > info->maxInputChannels) return;
            for (const auto& t : tries)
                if (t.first == rate && t.second == channels) return;
            tries.emplace_back(rate, channels);
        };
        for (const double rate : {double{format::SampleRate}, info->defaultSampleRate, 48000.0, 44100.0}) {
            add(rate, 1);
            add(rate, 2);
        }

        QuietStderr quiet;
        PaError lastError = paInvalidDevice;
        for (const auto& [rate, channels] : tries) {
            PaStreamParameters input{};
            input.device = index;
            input.channelCount = channels;
            input.sampleFormat = paInt16;
            // Room for the audio thread to be late now and then on a busy
            // machine; a tenth of a second more delay does not matter to a tuner.
            input.suggestedLatency = std::max(info->defaultHighInputLatency, 0.1);
            input.hostApiSpecificStreamInfo = nullptr;
            const PaError supported = Pa_IsFormatSupported(&input, nullptr, rate);
            if (supported != paFormatIsSupported) {
                lastError = supported;
                continue;
            }
            auto opened = std::make_unique<PortAudioStream>(sink, openStreams_);
            lastError = opened->Open(input, rate);
            if (lastError == paNoError) {
                format.sampleRate = rate;
                format.channels = channels;
                stream = std::move(opened);
                return MMSYSERR_NOERROR;
            }
        }
        return lastError == paDeviceUnavailable ? MMSYSERR_ALLOCATED : MMSYSERR_ERROR;
    }

private:
    PaDeviceIndex ToPortAudio(int device) const {
        if (device == -1) return initialized_ ? Pa_GetDefaultInputDevice() : paNoDevice;
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return paNoDevice;
        return devices_[static_cast<std::size_t>(device)];
    }

    void Enumerate() {
        devices_.clear();
        if (!initialized_) return;
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxInputChannels > 0) devices_.push_back(i);
        }
    }

    bool initialized_ = false;
    int openStreams_ = 0;
    std::vector<PaDeviceIndex> devices_;
};

}  // namespace

std::shared_ptr<Backend> MakePortAudioBackend() {
    return std::make_shared<PortAudioBackend>();
}

}  // namespace wavein
