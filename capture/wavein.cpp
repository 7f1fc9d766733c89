// The wave-in calls on top of a backend. Every call here runs on the owner's
// side and may lock; only Pipeline/BlockFiller code runs on the audio side.
#include "capture/wavein.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "capture/backend.h"
#include "capture/block_filler.h"
#include "capture/pipeline.h"

namespace wavein {

struct WaveInDevice {
    std::shared_ptr<Backend> backend;
    Pipeline pipeline;
    std::unique_ptr<Stream> stream;
    bool recording = false;
};

namespace {

std::mutex g_mutex;                      // the backend choice and the open devices
std::shared_ptr<Backend> g_backend;
std::set<WaveInDevice*> g_devices;

std::shared_ptr<Backend> CurrentBackend() {
    if (!g_backend) g_backend = MakePortAudioBackend();
    return g_backend;
}

bool IsMapper(UINT_PTR id) {
    return id == static_cast<UINT_PTR>(WAVE_MAPPER) || id == static_cast<UINT_PTR>(-1);
}

// The device number a backend understands: -1 for the mapper, or 0..count-1;
// count means "no such device".
int DeviceIndex(UINT_PTR id, UINT count) {
    if (IsMapper(id)) return -1;
    if (id >= count) return static_cast<int>(count);
    return static_cast<int>(id);
}

bool FormatIsCaptureFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.nSamplesPerSec == 22050 &&
           f.wBitsPerSample == 16 && f.nBlockAlign == 2 && f.nAvgBytesPerSec == 44100;
}

WaveInDevice* Live(HWAVEIN handle) {
    return g_devices.count(handle) != 0 ? handle : nullptr;
}

// The buffer-done hook. The audio side reads it without locking; a setter
// waits until no call of the previous hook is in flight, so that once
// SetBufferDoneHook returns, the old hook is neither running nor called again
// (and its context may be freed). Hence it must not be called from a hook.
struct HookSlot {
    BufferDoneHook hook = nullptr;
    void* context = nullptr;
};
HookSlot g_hookSlots[2];
std::atomic<HookSlot*> g_activeHook{nullptr};
std::atomic<int> g_hookCallsInFlight{0};
std::mutex g_hookMutex;

}  // namespace

void NotifyBufferDone() noexcept {
    g_hookCallsInFlight.fetch_add(1, std::memory_order_seq_cst);
    if (const HookSlot* slot = g_activeHook.load(std::memory_order_seq_cst)) slot->hook(slot->context);
    g_hookCallsInFlight.fetch_sub(1, std::memory_order_release);
}

void SetBufferDoneHook(BufferDoneHook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // The slot not in use: readers of it were waited out by the previous call.
    HookSlot* active = g_activeHook.load(std::memory_order_seq_cst);
    HookSlot* next = active == &g_hookSlots[0] ? &g_hookSlots[1] : &g_hookSlots[0];
    next->hook = hook;
    next->context = context;
    g_activeHook.store(hook != nullptr ? next : nullptr, std::memory_order_seq_cst);
    while (g_hookCallsInFlight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void UseBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend = std::move(backend);
}

void FillCaps(WAVEINCAPSA& caps, std::string_view name, WORD mid, WORD pid, WORD channels) {
    WAVEINCAPSA record{};
    record.wMid = mid;
    record.wPid = pid;
    record.vDriverVersion = 0;
    std::size_t length = std::min(name.size(), sizeof record.szPname);
    if (length < name.size()) {
        // Do not leave half a UTF-8 character at the end.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(record.szPname, name.data(), length);
    record.dwFormats = 0;
    record.wChannels = channels;
    caps = record;
}

UINT waveInGetNumDevs() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return CurrentBackend()->DeviceCount();
}

MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    if (pwic == nullptr || cbwic == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::shared_ptr<Backend> backend = CurrentBackend();
    const UINT count = backend->DeviceCount();
    const int device = DeviceIndex(uDeviceID, count);
    if (device == static_cast<int>(count)) return MMSYSERR_BADDEVICEID;
    WAVEINCAPSA caps{};
    const MMRESULT result = backend->Caps(device, caps);
    if (result != MMSYSERR_NOERROR) return result;
    std::memcpy(pwic, &caps, std::min<std::size_t>(cbwic, sizeof caps));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR dwInstance, DWORD fdwOpen) {
    static_cast<void>(dwCallback);
    static_cast<void>(dwInstance);
    if (phwi == nullptr || pwfx == nullptr) return MMSYSERR_INVALPARAM;
    // Only polling of the done bits is offered; no callback kinds.
    if (fdwOpen != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::shared_ptr<Backend> backend = CurrentBackend();
    const UINT count = backend->DeviceCount();
    const int device = DeviceIndex(uDeviceID, count);
    if (device == static_cast<int>(count)) return MMSYSERR_BADDEVICEID;
    if (!FormatIsCaptureFormat(*pwfx)) return WAVERR_BADFORMAT;

    auto handle = std::make_unique<WaveInDevice>();
    handle->backend = backend;
    StreamFormat format;
    const MMRESULT opened = backend->Open(device, handle->pipeline, handle->stream, format);
    if (opened != MMSYSERR_NOERROR) return opened;
    if (!handle->stream) return MMSYSERR_ERROR;
    const MMRESULT configured = handle->pipeline.Configure(format);
    if (configured != MMSYSERR_NOERROR) return configured;
    *phwi = handle.get();
    g_devices.insert(handle.release());
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Live(hwi) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR) || pwh->lpData == nullptr) return MMSYSERR_INVALPARAM;
    if ((pwh->dwFlags.load(std::memory_order_acquire) & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    pwh->dwFlags.fetch_or(WHDR_PREPARED, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Live(hwi) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if ((pwh->dwFlags.load(std::memory_order_acquire) & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    pwh->dwFlags.fetch_and(~WHDR_PREPARED, std::memory_order_relaxed);
    return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WaveInDevice* device = Live(hwi);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh < sizeof(WAVEHDR) || pwh->lpData == nullptr || pwh->dwBufferLength < 2)
        return MMSYSERR_INVALPARAM;
    const DWORD flags = pwh->dwFlags.load(std::memory_order_acquire);
    if ((flags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    if ((flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    const MMRESULT queued = device->pipeline.Filler().Queue(pwh);
    if (queued == MMSYSERR_NOERROR) device->stream->BufferQueued();
    return queued;
}

MMRESULT waveInStart(HWAVEIN hwi) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WaveInDevice* device = Live(hwi);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    if (device->recording) return MMSYSERR_NOERROR;
    const MMRESULT started = device->stream->Start();
    if (started == MMSYSERR_NOERROR) device->recording = true;
    return started;
}

MMRESULT waveInReset(HWAVEIN hwi) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WaveInDevice* device = Live(hwi);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    device->stream->Stop();
    device->recording = false;
    device->pipeline.Reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN hwi) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WaveInDevice* live = Live(hwi);
    if (live == nullptr) return MMSYSERR_INVALHANDLE;
    if (live->pipeline.Filler().HasQueued()) return WAVERR_STILLPLAYING;
    g_devices.erase(live);
    std::unique_ptr<WaveInDevice> device(live);
    // The stream first, as it feeds the pipeline; then the pipeline and its worker.
    device->stream->Stop();
    device->stream.reset();
    return MMSYSERR_NOERROR;
}

bool waveInFailed(HWAVEIN hwi) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const WaveInDevice* device = Live(hwi);
    return device != nullptr && device->stream->Failed();
}

}  // namespace wavein
