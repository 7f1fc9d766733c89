// What a source of audio has to offer the wave-in layer. The layer owns the
// headers, the conversion to 22,050 Hz mono and the hand-off to the owner;
// a backend only lists devices and delivers interleaved 16-bit frames at
// whatever rate and channel count it opened with.
//
// Threads: every call of a backend and of its streams runs on the audio
// service's thread (capture/audio_service.h), one at a time, except the two
// a stream marks as the owner's (BufferQueued, Failed), which may come at any
// time, also while Start or Stop runs, and must not block.
//
// Device identity in the caps record (both backends):
//   wMid  PortAudio backend: the host API type id (PaHostApiTypeId, e.g. 8 = ALSA)
//   wPid  PortAudio backend: the PortAudio device index
// so "8.2  pulse" is PortAudio device 2, the ALSA "pulse" device. The wave-in
// device numbers are the capture-capable PortAudio devices in PortAudio's
// order; the wave mapper is PortAudio's default input device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "capture/wavein.h"

namespace wavein {

// Receives the audio of an open stream, on the backend's audio thread.
class AudioSink {
public:
    // Interleaved frames in the stream's format. Never blocks, locks or
    // allocates; audio that finds no queued buffer is dropped.
    virtual void Deliver(const std::int16_t* frames, std::size_t frameCount) noexcept = 0;
    // How many frames Deliver would take right now without dropping any
    // (exact for a direct stream, an estimate when rates are converted).
    virtual std::size_t Demand() const noexcept = 0;

protected:
    ~AudioSink() = default;
};

struct StreamFormat {
    double sampleRate = 0;
    int channels = 0;
};

// An open device. Destroying it closes the device; it is stopped first.
class Stream {
public:
    virtual ~Stream() = default;
    virtual MMRESULT Start() = 0;
    // Once Stop returns, the sink is not called again until the next Start.
    virtual void Stop() = 0;
    // The owner queued a buffer: sources that deliver on demand may go on.
    // Called from the owner's side; must not block.
    virtual void BufferQueued() {}
    // The stream has stopped for good on its own and will deliver no more.
    // Called from the owner's side; must not block.
    virtual bool Failed() const noexcept { return false; }
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual UINT DeviceCount() = 0;
    // device: 0 .. DeviceCount() - 1, or -1 for the wave mapper. On failure
    // the record is left as it was.
    virtual MMRESULT Caps(int device, WAVEINCAPSA& caps) = 0;
    // Opens the device for capture and tells which format it will deliver;
    // the sink is not called before Start.
    virtual MMRESULT Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) = 0;
    // Reads the devices afresh where the backend can (devices plugged in or a
    // server started since); device numbers may change.
    virtual void Refresh() {}
    // At exit, after every stream is gone: gives back what the backend holds
    // for the whole process.
    virtual void Release() {}
    // A stream of this backend was given up (its stop or close never
    // returned): it will never be closed, and must not keep the backend
    // from reading its devices afresh.
    virtual void StreamGivenUp() {}
};

// Chooses where the layer's audio comes from, before the first call or
// between calls; devices already open keep the backend they were opened on.
// Null goes back to the default, the PortAudio backend, created on first use.
void UseBackend(std::shared_ptr<Backend> backend);

// Fills a caps record the way both backends report a device: the name cut
// to 32 bytes at a UTF-8 character boundary (NUL-terminated only when
// shorter than 32), the ids, and the channel count.
void FillCaps(WAVEINCAPSA& caps, std::string_view name, WORD mid, WORD pid, WORD channels);

// The PortAudio backend, in the recording helper (vadorir-capture).
std::shared_ptr<Backend> MakeHelperBackend();

}  // namespace wavein
