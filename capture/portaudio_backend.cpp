// The real backend: the system's capture devices through PortAudio.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <portaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "capture/audio_service.h"
#include "capture/backend.h"
#include "capture/library_quiet.h"
#include "format/capture_format.h"

namespace wavein {
namespace {

void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The PortAudio calls the backend makes, from one instance of the library.
// The first is the one the program is linked with. A stream given up (its
// abort never returned: a JACK server killed under it) can never be closed,
// and closing it is what Pa_Terminate would do first; so a fresh start after
// one loads a private copy of the library, with state of its own, and leaves
// the old instance, stuck stream and all, untouched for the rest of the run.
struct PortAudio {
    decltype(&Pa_Initialize) Initialize = &Pa_Initialize;
    decltype(&Pa_Terminate) Terminate = &Pa_Terminate;
    decltype(&Pa_GetDeviceCount) GetDeviceCount = &Pa_GetDeviceCount;
    decltype(&Pa_GetDeviceInfo) GetDeviceInfo = &Pa_GetDeviceInfo;
    decltype(&Pa_GetHostApiInfo) GetHostApiInfo = &Pa_GetHostApiInfo;
    decltype(&Pa_GetDefaultInputDevice) GetDefaultInputDevice = &Pa_GetDefaultInputDevice;
    decltype(&Pa_IsFormatSupported) IsFormatSupported = &Pa_IsFormatSupported;
    decltype(&Pa_OpenStream) OpenStream = &Pa_OpenStream;
    decltype(&Pa_SetStreamFinishedCallback) SetStreamFinishedCallback = &Pa_SetStreamFinishedCallback;
    decltype(&Pa_StartStream) StartStream = &Pa_StartStream;
    decltype(&Pa_AbortStream) AbortStream = &Pa_AbortStream;
    decltype(&Pa_CloseStream) CloseStream = &Pa_CloseStream;
    decltype(&Pa_IsStreamActive) IsStreamActive = &Pa_IsStreamActive;
    decltype(&Pa_IsStreamStopped) IsStreamStopped = &Pa_IsStreamStopped;
};

template <typename Function>
bool Find(void* library, const char* name, Function& function) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) return false;
    function = reinterpret_cast<Function>(found);
    return true;
}

// A copy of the linked library under a name of its own (a memory file, so
// the loader cannot take it for the one already loaded). Null when that
// cannot be had: the backend then stays with the instance it has.
const PortAudio* LoadFreshPortAudio() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes refuse a library bound to itself first.
    return nullptr;
#else
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Pa_Initialize), &info) == 0 || info.dli_fname == nullptr) return nullptr;
    const int source = ::open(info.dli_fname, O_RDONLY | O_CLOEXEC);
    if (source < 0) return nullptr;
    const int copy = ::memfd_create("portaudio", MFD_CLOEXEC);
    bool copied = copy >= 0;
    char buffer[65536];
    for (ssize_t n; copied && (n = ::read(source, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno != EINTR) copied = false;
            continue;
        }
        copied = ::write(copy, buffer, static_cast<std::size_t>(n)) == n;
    }
    ::close(source);
    void* library = nullptr;
    if (copied) {
        const std::string path = "/proc/self/fd/" + std::to_string(copy);
        // Bound to itself first: its calls of its own exported functions
        // must reach this copy's state, not the linked instance's.
        library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    }
    if (copy >= 0) ::close(copy);
    if (library == nullptr) return nullptr;
    auto* pa = new PortAudio;  // lives as long as the library, never unloaded
    const bool all =
        Find(library, "Pa_Initialize", pa->Initialize) && Find(library, "Pa_Terminate", pa->Terminate) &&
        Find(library, "Pa_GetDeviceCount", pa->GetDeviceCount) &&
        Find(library, "Pa_GetDeviceInfo", pa->GetDeviceInfo) &&
        Find(library, "Pa_GetHostApiInfo", pa->GetHostApiInfo) &&
        Find(library, "Pa_GetDefaultInputDevice", pa->GetDefaultInputDevice) &&
        Find(library, "Pa_IsFormatSupported", pa->IsFormatSupported) &&
        Find(library, "Pa_OpenStream", pa->OpenStream) &&
        Find(library, "Pa_SetStreamFinishedCallback", pa->SetStreamFinishedCallback) &&
        Find(library, "Pa_StartStream", pa->StartStream) && Find(library, "Pa_AbortStream", pa->AbortStream) &&
        Find(library, "Pa_CloseStream", pa->CloseStream) && Find(library, "Pa_IsStreamActive", pa->IsStreamActive) &&
        Find(library, "Pa_IsStreamStopped", pa->IsStreamStopped);
    if (all) return pa;
    delete pa;
    return nullptr;
#endif
}

const PortAudio& LinkedPortAudio() {
    static const PortAudio linked;
    return linked;
}

// Every call below runs on the audio service's thread (capture/backend.h),
// except Failed, which reads what the stream's own callbacks recorded.

PaError InitializeQuietly(const PortAudio& pa) {
    snd_lib_error_set_handler(&SilentAlsaError);
    const LibraryQuiet quiet;
    return pa.Initialize();
}

class PortAudioStream final : public Stream {
public:
    PortAudioStream(const PortAudio& pa, AudioSink& sink, int& openStreams)
        : pa_(pa), sink_(sink), openStreams_(openStreams) {
        ++openStreams_;
    }
    ~PortAudioStream() override {
        ExpectServiceThread("closing a stream");
        if (stream_ != nullptr) {
            Stop();
            pa_.CloseStream(stream_);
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
        const PaError error =
            pa_.OpenStream(&stream_, &input, nullptr, rate, frames, paNoFlag, &PortAudioStream::Callback, this);
        if (error != paNoError) {
            stream_ = nullptr;
            return error;
        }
        pa_.SetStreamFinishedCallback(stream_, &PortAudioStream::Finished);
        return paNoError;
    }

    MMRESULT Start() override {
        ExpectServiceThread("Start");
        if (pa_.IsStreamActive(stream_) == 1) return MMSYSERR_NOERROR;
        stopping_.store(false);
        const LibraryQuiet quiet;
        if (pa_.StartStream(stream_) == paNoError) return MMSYSERR_NOERROR;
        failed_.store(true);
        return MMSYSERR_ERROR;
    }

    void Stop() override {
        // Abort rather than stop: nothing recorded is worth waiting for, and
        // either way the callback has finished when it returns.
        ExpectServiceThread("Stop");
        stopping_.store(true);
        if (pa_.IsStreamStopped(stream_) == 0) pa_.AbortStream(stream_);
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

    const PortAudio& pa_;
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
        initialized_ = InitializeQuietly(*pa_) == paNoError;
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
        if (givenUp_) {
            // The instance holds a stream that must never be closed: it is
            // left as it is, and a fresh copy takes over.
            const PortAudio* fresh = LoadFreshPortAudio();
            if (fresh == nullptr) {
                Enumerate();
                return;
            }
            pa_ = fresh;
            givenUp_ = false;
        } else if (initialized_) {
            const LibraryQuiet quiet;
            pa_->Terminate();
        }
        initialized_ = InitializeQuietly(*pa_) == paNoError;
        Enumerate();
    }

    void StreamGivenUp() override {
        ExpectServiceThread("StreamGivenUp");
        --openStreams_;
        givenUp_ = true;
    }

    void Release() override {
        ExpectServiceThread("Release");
        devices_.clear();
        if (!initialized_ || givenUp_) return;
        initialized_ = false;
        const LibraryQuiet quiet;
        pa_->Terminate();
    }

    MMRESULT Caps(int device, WAVEINCAPSA& caps) override {
        ExpectServiceThread("Caps");
        const PaDeviceIndex index = ToPortAudio(device);
        const PaDeviceInfo* info = index == paNoDevice ? nullptr : pa_->GetDeviceInfo(index);
        if (info == nullptr) return MMSYSERR_BADDEVICEID;
        const PaHostApiInfo* api = pa_->GetHostApiInfo(info->hostApi);
        const WORD mid = api != nullptr ? static_cast<WORD>(api->type) : 0;
        const WORD channels = static_cast<WORD>(std::min(info->maxInputChannels, 0xFFFF));
        FillCaps(caps, info->name != nullptr ? info->name : "", mid, static_cast<WORD>(index), channels);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) override {
        ExpectServiceThread("Open");
        const PaDeviceIndex index = ToPortAudio(device);
        const PaDeviceInfo* info = index == paNoDevice ? nullptr : pa_->GetDeviceInfo(index);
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

        const LibraryQuiet quiet;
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
            const PaError supported = pa_->IsFormatSupported(&input, nullptr, rate);
            if (supported != paFormatIsSupported) {
                lastError = supported;
                continue;
            }
            auto opened = std::make_unique<PortAudioStream>(*pa_, sink, openStreams_);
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
        if (device == -1) return initialized_ ? pa_->GetDefaultInputDevice() : paNoDevice;
        if (device < 0 || static_cast<std::size_t>(device) >= devices_.size()) return paNoDevice;
        return devices_[static_cast<std::size_t>(device)];
    }

    void Enumerate() {
        devices_.clear();
        if (!initialized_) return;
        const PaDeviceIndex count = pa_->GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo* info = pa_->GetDeviceInfo(i);
            if (info != nullptr && info->maxInputChannels > 0) devices_.push_back(i);
        }
    }

    const PortAudio* pa_ = &LinkedPortAudio();
    bool initialized_ = false;
    // A stream of the instance in use was given up: it is never terminated.
    bool givenUp_ = false;
    int openStreams_ = 0;
    std::vector<PaDeviceIndex> devices_;
};

}  // namespace

std::shared_ptr<Backend> MakePortAudioBackend() { return std::make_shared<PortAudioBackend>(); }

}  // namespace wavein
