// The wave-in calls on top of a backend. Every call here runs on the owner's
// side and returns without waiting on the sound system for longer than the
// bounds in capture/service_bounds.h: what can block (the backend's open,
// start, stop and close) runs on the audio service's thread. Only
// Pipeline/BlockFiller code runs on the audio side.
#include "capture/wavein.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/audio_service.h"
#include "capture/backend.h"
#include "capture/block_filler.h"
#include "capture/device_list.h"
#include "capture/helper_process.h"
#include "capture/in_flight_gate.h"
#include "capture/pipeline.h"
#include "capture/service_bounds.h"
#include "format/capture_format.h"

namespace wavein {

// Made and destroyed on the service's thread: the stream in it is the
// backend's, and its last owner is always a service task.
struct WaveInDevice {
    ~WaveInDevice() {
        // A stream given up is never touched again, not even to free it.
        if (lost.load()) static_cast<void>(stream.release());
    }
    std::shared_ptr<Backend> backend;
    Pipeline pipeline;
    std::unique_ptr<Stream> stream;
    bool recording = false;                // owner side
    std::atomic<bool> startFailed{false};  // set by the service
    // A call into the stream did not return in time (LostCall): given up.
    std::atomic<bool> lost{false};
};

struct OpenRequest {
    Completion answered;
    std::mutex mutex;
    bool abandoned = false;
    MMRESULT result = MMSYSERR_ERROR;
    std::shared_ptr<WaveInDevice> device;
};

namespace {

std::mutex g_mutex;  // the open devices
// Leaked like the service, which may still hold devices at exit.
std::map<WaveInDevice*, std::shared_ptr<WaveInDevice>>& Devices() {
    static auto* devices = new std::map<WaveInDevice*, std::shared_ptr<WaveInDevice>>;
    return *devices;
}

std::vector<std::shared_ptr<WaveInDevice>>& GivenUp() {
    static auto* devices = new std::vector<std::shared_ptr<WaveInDevice>>;
    return *devices;
}

bool IsMapper(UINT_PTR id) { return id == static_cast<UINT_PTR>(WAVE_MAPPER) || id == static_cast<UINT_PTR>(-1); }

// The device number a backend understands: -1 for the mapper, or 0..count-1;
// count means "no such device".
int DeviceIndex(UINT_PTR id, UINT count) {
    if (IsMapper(id)) return -1;
    if (id >= count) return static_cast<int>(count);
    return static_cast<int>(id);
}

bool FormatIsCaptureFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == format::Channels &&
           f.nSamplesPerSec == format::SampleRate && f.wBitsPerSample == format::BitsPerSample &&
           f.nBlockAlign == format::BytesPerFrame && f.nAvgBytesPerSec == format::BytesPerSecond;
}

std::shared_ptr<WaveInDevice> Live(HWAVEIN handle) {
    const auto found = Devices().find(handle);
    return found != Devices().end() ? found->second : nullptr;
}

// Runs a call into a device's stream on the service and waits up to
// StreamGrace for it. One that has not returned after LostCall loses the
// stream for good; calls after it leave the stream alone.
void CallWithGrace(const std::shared_ptr<WaveInDevice>& device, std::function<void()> task) {
    std::weak_ptr<WaveInDevice> weak = device;
    AudioService::Get().CallWithGrace(std::move(task), StreamGrace(), LostCall(), [weak] {
        const std::shared_ptr<WaveInDevice> lost = weak.lock();
        if (!lost) return;
        lost->lost.store(true);
        MarkDevicesSuspect();
        {
            // Its stream may still deliver into the pipeline: the device is
            // kept for the rest of the run.
            std::lock_guard<std::mutex> lock(g_mutex);
            GivenUp().push_back(lost);
        }
        AudioService::Get().Post([backend = lost->backend] { backend->StreamGivenUp(); });
    });
}

// Stops and destroys a device's stream on the service; the device goes with
// the task.
void CloseOnService(std::shared_ptr<WaveInDevice> device) {
    WaveInDevice* raw = device.get();
    CallWithGrace(device, [raw, device = std::move(device)]() mutable {
        if (!raw->lost.load()) raw->stream->Stop();
        // Given up while it stopped: the stream stays as it is.
        if (!raw->lost.load() && !AudioService::Abandoned()) raw->stream.reset();
        device.reset();
    });
}

OpenTicket Answered(MMRESULT result) {
    auto ticket = std::make_shared<OpenRequest>();
    ticket->result = result;
    ticket->answered.Set();
    return ticket;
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
InFlightGate g_hookCalls;
std::mutex g_hookMutex;

}  // namespace

void NotifyBufferDone() noexcept {
    const InFlightGate::Pass pass(g_hookCalls);
    if (const HookSlot* slot = g_activeHook.load(std::memory_order_seq_cst)) slot->hook(slot->context);
}

void SetBufferDoneHook(BufferDoneHook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    // The slot not in use: readers of it were waited out by the previous call.
    HookSlot* active = g_activeHook.load(std::memory_order_seq_cst);
    HookSlot* next = active == &g_hookSlots[0] ? &g_hookSlots[1] : &g_hookSlots[0];
    next->hook = hook;
    next->context = context;
    g_activeHook.store(hook != nullptr ? next : nullptr, std::memory_order_seq_cst);
    g_hookCalls.WaitOut();
}

void UseBackend(std::shared_ptr<Backend> backend) { ChooseBackend(std::move(backend)); }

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

UINT waveInGetNumDevs() { return static_cast<UINT>(CurrentDeviceList().devices.size()); }

MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic) {
    if (pwic == nullptr || cbwic == 0) return MMSYSERR_INVALPARAM;
    const DeviceList list = CurrentDeviceList();
    const auto count = static_cast<UINT>(list.devices.size());
    const int device = DeviceIndex(uDeviceID, count);
    if (device == static_cast<int>(count)) return MMSYSERR_BADDEVICEID;
    const ListedDevice& listed = device == -1 ? list.mapper : list.devices[static_cast<std::size_t>(device)];
    if (listed.result != MMSYSERR_NOERROR) return listed.result;
    std::memcpy(pwic, &listed.caps, std::min<std::size_t>(cbwic, sizeof listed.caps));
    return MMSYSERR_NOERROR;
}

OpenTicket waveInOpenBegin(UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD fdwOpen, std::uint64_t listNumber) {
    if (pwfx == nullptr) return Answered(MMSYSERR_INVALPARAM);
    // Only polling of the done bits is offered; no callback kinds.
    if (fdwOpen != CALLBACK_NULL) return Answered(MMSYSERR_INVALFLAG);
    const DeviceList list = CurrentDeviceList();
    const auto count = static_cast<UINT>(list.devices.size());
    const int device = DeviceIndex(uDeviceID, count);
    if (device == static_cast<int>(count)) return Answered(MMSYSERR_BADDEVICEID);
    if (!FormatIsCaptureFormat(*pwfx)) return Answered(WAVERR_BADFORMAT);
    if (listNumber != 0 && listNumber != list.number) {
        // The owner holds an older list than the one read since: it has to
        // read the devices again before its numbers mean anything.
        MarkDevicesSuspect();
        return Answered(MMSYSERR_BADDEVICEID);
    }

    auto ticket = std::make_shared<OpenRequest>();
    AudioService::Get().Post([ticket, device, number = list.number] {
        auto handle = std::make_shared<WaveInDevice>();
        handle->backend = ServiceBackend();
        MMRESULT result = MMSYSERR_BADDEVICEID;
        // A list read since names its devices differently.
        if (number == ServiceListNumber()) {
            StreamFormat format;
            result = handle->backend->Open(device, handle->pipeline, handle->stream, format);
            if (result == MMSYSERR_NOERROR && !handle->stream) result = MMSYSERR_ERROR;
            if (result == MMSYSERR_NOERROR) result = handle->pipeline.Configure(format);
        }
        if (result != MMSYSERR_NOERROR) {
            MarkDevicesSuspect();
            handle->stream.reset();
            handle.reset();
        }
        std::unique_lock<std::mutex> lock(ticket->mutex);
        if (ticket->abandoned) {
            // Nobody waits for it any more: nothing is left open.
            lock.unlock();
            if (handle) handle->stream.reset();
            return;
        }
        ticket->result = result;
        ticket->device = std::move(handle);
        ticket->answered.Set();
    });
    return ticket;
}

bool waveInOpenAnswered(const OpenTicket& ticket) { return ticket && ticket->answered.Done(); }

MMRESULT waveInOpenEnd(const OpenTicket& ticket, HWAVEIN* phwi) {
    if (!ticket) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(ticket->mutex);
    if (!ticket->answered.Done()) {
        ticket->abandoned = true;
        MarkDevicesSuspect();
        // Whatever holds the open (a server that does not answer) holds the
        // helper: it goes, and the next open starts a fresh one.
        InterruptHelpers();
        return MMSYSERR_ERROR;
    }
    if (ticket->result != MMSYSERR_NOERROR) return ticket->result;
    if (phwi == nullptr) {
        // Nowhere to put it: close it again.
        CloseOnService(std::move(ticket->device));
        return MMSYSERR_INVALPARAM;
    }
    std::shared_ptr<WaveInDevice> device = std::move(ticket->device);
    ticket->result = MMSYSERR_ERROR;  // a second End gets nothing
    *phwi = device.get();
    std::lock_guard<std::mutex> devicesLock(g_mutex);
    Devices().emplace(device.get(), std::move(device));
    return MMSYSERR_NOERROR;
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen) {
    static_cast<void>(dwCallback);
    static_cast<void>(dwInstance);
    if (phwi == nullptr || pwfx == nullptr) return MMSYSERR_INVALPARAM;
    const OpenTicket ticket = waveInOpenBegin(uDeviceID, pwfx, fdwOpen);
    ticket->answered.WaitFor(OpenTimeout());
    return waveInOpenEnd(ticket, phwi);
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
    const auto found = Devices().find(hwi);
    if (found == Devices().end()) return MMSYSERR_INVALHANDLE;
    WaveInDevice* device = found->second.get();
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
    std::shared_ptr<WaveInDevice> device;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        device = Live(hwi);
        if (device == nullptr) return MMSYSERR_INVALHANDLE;
        if (device->recording) return MMSYSERR_NOERROR;
        device->recording = true;
        device->pipeline.Attach();
    }
    // A start the server does not answer in time goes on in the background:
    // buffers fill once it answers, and a start that fails shows as a failed
    // stream (waveInFailed).
    CallWithGrace(device, [device] {
        if (device->lost.load()) return;
        if (device->stream->Start() != MMSYSERR_NOERROR) device->startFailed.store(true);
    });
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN hwi) {
    std::shared_ptr<WaveInDevice> device;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        device = Live(hwi);
        if (device == nullptr) return MMSYSERR_INVALHANDLE;
    }
    if (device->recording)
        CallWithGrace(device, [device] {
            if (!device->lost.load()) device->stream->Stop();
        });
    device->recording = false;
    // Whether or not the stop has gone through: the buffers come back now,
    // and whatever the stream still delivers goes nowhere.
    device->pipeline.Reset();
    return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN hwi) {
    std::shared_ptr<WaveInDevice> device;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        device = Live(hwi);
        if (device == nullptr) return MMSYSERR_INVALHANDLE;
        if (device->pipeline.Filler().HasQueued()) return WAVERR_STILLPLAYING;
        Devices().erase(hwi);
    }
    device->pipeline.Detach();
    if (device->startFailed.load() || device->lost.load() || device->stream->Failed()) MarkDevicesSuspect();
    CloseOnService(std::move(device));
    return MMSYSERR_NOERROR;
}

bool waveInFailed(HWAVEIN hwi) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::shared_ptr<WaveInDevice> device = Live(hwi);
    const bool failed =
        device != nullptr && (device->startFailed.load() || device->lost.load() || device->stream->Failed());
    if (failed) MarkDevicesSuspect();
    return failed;
}

bool waveInReleaseAll(std::chrono::milliseconds bound) {
    // Nothing recorded is worth waiting for: the helper goes at once, and
    // what the service still asks of it returns.
    InterruptHelpers();
    std::vector<std::shared_ptr<WaveInDevice>> open;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& entry : Devices()) open.push_back(std::move(entry.second));
        Devices().clear();
    }
    for (const auto& device : open) device->pipeline.Detach();
    return AudioService::Get().Finish(
        [open = std::move(open)]() mutable {
            for (auto& device : open) {
                if (device->lost.load()) continue;
                device->stream->Stop();
                device->stream.reset();
            }
            open.clear();
            if (const std::shared_ptr<Backend> backend = ServiceBackendIfAny()) backend->Release();
        },
        bound);
}

}  // namespace wavein
