// The real backend: the system's capture devices through PortAudio.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "capture/backend.h"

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

// PortAudio for the whole process: initialised on first use, terminated at exit.
class PortAudioRuntime {
public:
    static PortAudioRuntime& Get() {
        static PortAudioRuntime runtime;
        return runtime;
    }
    bool Ok() const { return ok_; }

private:
    PortAudioRuntime() {
        snd_lib_error_set_handler(&SilentAlsaError);
        QuietStderr quiet;
        ok_ = Pa_Initialize() == paNoError;
    }
    ~PortAudioRuntime() {
        if (!ok_) return;
        QuietStderr quiet;
        Pa_Terminate();
    }
    PortAudioRuntime(const PortAudioRuntime&) = delete;
    PortAudioRuntime& operator=(const PortAudioRuntime&) = delete;

    bool ok_ = false;
};

class PortAudioStream final : public Stream {
public:
    explicit PortAudioStream(AudioSink& sink) : sink_(sink) {}
    ~PortAudioStream() override {
        if (stream_ != nullptr) {
            Stop();
            Pa_CloseStream(stream_);
        }
    }
    PortAudioStream(const PortAudioStream&) = delete;
    PortAudioStream& operator=(const PortAudioStream&) = delete;

    PaError Open(const PaStreamParameters& input, double rate) {
        // Audio in periods of one capture buffer's length: the tuner needs a
        // whole block before it measures, and fewer, larger periods keep the
        // audio threads asleep most of the time.
        const auto frames = static_cast<unsigned long>(rate * 2048.0 / 22050.0);
        const PaError error = Pa_OpenStream(&stream_, &input, nullptr, rate, frames, paNoFlag,
                                            &PortAudioStream::Callback, this);
        if (error != paNoError) stream_ = nullptr;
        return error;
    }

    MMRESULT Start() override {
        if (Pa_IsStreamActive(stream_) == 1) return MMSYSERR_NOERROR;
        QuietStderr quiet;
        return Pa_StartStream(stream_) == paNoError ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

    void Stop() override {
        // Abort rather than stop: nothing recorded is worth waiting for, and
        // either way the callback has finished when it returns.
        if (Pa_IsStreamStopped(stream_) == 0) Pa_AbortStream(stream_);
    }

private:
    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioStream*>(user);
        if (input != nullptr) self->sink_.Deliver(static_cast<const std::int16_t*>(input), frames);
        return paContinue;
    }

    AudioSink& sink_;
    PaStream* stream_ = nullptr;
};

class PortAudioBackend final : public Backend {
public:
    PortAudioBackend() {
        if (!PortAudioRuntime::Get().Ok()) return;
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (info != nullptr && info->maxInputChannels > 0) devices_.push_back(i);
        }
    }

    UINT DeviceCount() override { return static_cast<UINT>(devices_.size()); }

    MMRESULT Caps(int device, WAVEINCAPSA& caps) override {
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
        for (const double rate : {22050.0, info->defaultSampleRate, 48000.0, 44100.0}) {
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
            auto opened = std::make_unique<PortAudioStream>(sink);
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
        if (device == -1) return PortAudioRuntime::Get().Ok() ? Pa_GetDefaultInputDevice() : paNoDevice;
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return paNoDevice;
        return devices_[static_cast<std::size_t>(device)];
    }

    std::vector<PaDeviceIndex> devices_;
};

}  // namespace

std::shared_ptr<Backend> MakePortAudioBackend() {
    return std::make_shared<PortAudioBackend>();
}

}  // namespace wavein
