#include "capture/helper_portaudio.h"

#include <portaudio.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "capture/wavein.h"
#include "format/capture_format.h"

namespace capture_helper {
namespace {

using wavein::MMSYSERR_ALLOCATED;
using wavein::MMSYSERR_BADDEVICEID;
using wavein::MMSYSERR_ERROR;
using wavein::MMSYSERR_INVALHANDLE;
using wavein::MMSYSERR_NODRIVER;
using wavein::MMSYSERR_NOERROR;

// One open stream. Its callbacks run on PortAudio's audio thread and, as in
// PortAudio's own examples, neither allocate nor lock: the message is built
// in a buffer made at open, and handed to the socket without waiting (a
// tuner that is not reading loses the audio, which then counts as dropped).
struct OpenedStream {
    PaStream* stream = nullptr;
    int audioFd = -1;
    std::uint32_t slot = 0;
    int channels = 0;
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> stopping{false};
    std::vector<char> message;  // header and samples, MaxAudioMessage bytes

    void Send(std::size_t bytes) noexcept {
        static_cast<void>(::send(audioFd, message.data(), bytes, MSG_DONTWAIT | MSG_NOSIGNAL));
    }

    static int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<OpenedStream*>(user);
        if (input == nullptr) return paContinue;
        const auto* samples = static_cast<const std::int16_t*>(input);
        const std::size_t perPacket = MaxPacketSamples / static_cast<std::size_t>(self->channels);
        AudioHeader header{AudioKind::Frames, self->slot, self->generation.load(std::memory_order_relaxed), 0};
        for (std::size_t done = 0; done < frames;) {
            const std::size_t part = std::min<std::size_t>(frames - done, perPacket);
            const std::size_t bytes = part * static_cast<std::size_t>(self->channels) * sizeof(std::int16_t);
            header.frames = static_cast<std::uint32_t>(part);
            std::memcpy(self->message.data(), &header, sizeof header);
            std::memcpy(self->message.data() + sizeof header, samples + done * static_cast<std::size_t>(self->channels),
                        bytes);
            self->Send(sizeof header + bytes);
            done += part;
        }
        return paContinue;
    }

    // PortAudio calls this when the stream has become inactive: after our
    // stop, or on its own when the host's audio thread gave up (the ALSA host
    // does when the device or the server behind it goes away).
    static void Finished(void* user) {
        auto* self = static_cast<OpenedStream*>(user);
        if (self->stopping.load()) return;
        const AudioHeader header{AudioKind::Failed, self->slot, self->generation.load(std::memory_order_relaxed), 0};
        std::memcpy(self->message.data(), &header, sizeof header);
        self->Send(sizeof header);
    }
};

bool g_initialized = false;
std::vector<PaDeviceIndex> g_devices;  // the capture-capable ones, in PortAudio's order
std::array<std::unique_ptr<OpenedStream>, MaxStreams> g_streams;

Reply Answer(std::uint32_t result) {
    Reply reply{};
    reply.result = result;
    return reply;
}

PaDeviceIndex ToPortAudio(int device) {
    if (device == -1) return g_initialized ? Pa_GetDefaultInputDevice() : paNoDevice;
    if (device < 0 || static_cast<std::size_t>(device) >= g_devices.size()) return paNoDevice;
    return g_devices[static_cast<std::size_t>(device)];
}

Device Describe(int device) {
    Device d{};
    d.result = MMSYSERR_BADDEVICEID;
    const PaDeviceIndex index = ToPortAudio(device);
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (info == nullptr) return d;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    d.result = MMSYSERR_NOERROR;
    d.hostApi = api != nullptr ? static_cast<std::uint16_t>(api->type) : 0;
    d.index = static_cast<std::uint16_t>(index);
    d.channels = static_cast<std::uint16_t>(std::clamp(info->maxInputChannels, 0, 0xFFFF));
    if (info->name != nullptr) std::strncpy(d.name, info->name, NameBytes - 1);
    return d;
}

OpenedStream* Slot(std::uint32_t slot) { return slot < MaxStreams ? g_streams[slot].get() : nullptr; }

}  // namespace

void StartPortAudio() {
    g_initialized = Pa_Initialize() == paNoError;
    if (!g_initialized) return;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count && g_devices.size() < MaxDevices; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info != nullptr && info->maxInputChannels > 0) g_devices.push_back(i);
    }
}

void FillDeviceList(DeviceList& list) {
    list.count = static_cast<std::uint32_t>(g_devices.size());
    for (std::uint32_t i = 0; i < list.count; ++i) list.devices[i] = Describe(static_cast<int>(i));
    list.mapper = Describe(-1);
}

Reply OpenStream(int device, int audioFd) {
    if (!g_initialized) return Answer(MMSYSERR_NODRIVER);
    const PaDeviceIndex index = ToPortAudio(device);
    const PaDeviceInfo* info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (info == nullptr) return Answer(MMSYSERR_BADDEVICEID);
    std::uint32_t slot = 0;
    while (slot < MaxStreams && g_streams[slot]) ++slot;
    if (slot == MaxStreams) return Answer(MMSYSERR_ALLOCATED);

    // The capture format itself first; then rates the device is likely to
    // have, mono before stereo, converted to 22,050 Hz mono by the tuner.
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
        auto opened = std::make_unique<OpenedStream>();
        opened->audioFd = audioFd;
        opened->slot = slot;
        opened->channels = channels;
        opened->message.resize(MaxAudioMessage);
        // Audio in periods of one capture buffer's length: the tuner needs a
        // whole block before it measures, and fewer, larger periods keep the
        // audio threads asleep most of the time.
        const auto frames = static_cast<unsigned long>(rate * format::BlockSamples / format::SampleRate);
        lastError = Pa_OpenStream(&opened->stream, &input, nullptr, rate, frames, paNoFlag, &OpenedStream::Callback,
                                  opened.get());
        if (lastError != paNoError) continue;
        Pa_SetStreamFinishedCallback(opened->stream, &OpenedStream::Finished);
        g_streams[slot] = std::move(opened);
        Reply reply = Answer(MMSYSERR_NOERROR);
        reply.slot = slot;
        reply.channels = channels;
        reply.sampleRate = rate;
        return reply;
    }
    return Answer(lastError == paDeviceUnavailable ? MMSYSERR_ALLOCATED : MMSYSERR_ERROR);
}

Reply StartStream(std::uint32_t slot, std::uint32_t generation) {
    OpenedStream* s = Slot(slot);
    if (s == nullptr) return Answer(MMSYSERR_INVALHANDLE);
    s->generation.store(generation);
    if (Pa_IsStreamActive(s->stream) == 1) return Answer(MMSYSERR_NOERROR);
    s->stopping.store(false);
    return Answer(Pa_StartStream(s->stream) == paNoError ? MMSYSERR_NOERROR : MMSYSERR_ERROR);
}

Reply StopStream(std::uint32_t slot) {
    OpenedStream* s = Slot(slot);
    if (s == nullptr) return Answer(MMSYSERR_INVALHANDLE);
    // Abort rather than stop: nothing recorded is worth waiting for, and
    // either way the callback has finished when it returns.
    s->stopping.store(true);
    if (Pa_IsStreamStopped(s->stream) == 0) Pa_AbortStream(s->stream);
    return Answer(MMSYSERR_NOERROR);
}

Reply CloseStream(std::uint32_t slot) {
    OpenedStream* s = Slot(slot);
    if (s == nullptr) return Answer(MMSYSERR_INVALHANDLE);
    StopStream(slot);
    Pa_CloseStream(s->stream);
    g_streams[slot].reset();
    return Answer(MMSYSERR_NOERROR);
}

}  // namespace capture_helper
