// The wave-in service the tuner records through: the records and operations of
// the classic wave-in interface, written for Linux. The tuner polls the done bit
// of its two headers and never installs a callback; backends (PortAudio, a
// simulated device) deliver the audio behind these calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/audio_service.h"

namespace wavein {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using MMRESULT = std::uint32_t;

struct WaveInDevice;  // an open device; owned by the layer
using HWAVEIN = WaveInDevice*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD CALLBACK_NULL = 0;
inline constexpr WORD WAVE_FORMAT_PCM = 1;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

// dwFlags is shared with the audio side: the layer sets WHDR_DONE with release
// once a buffer is full (or on a reset); the owner reads it with acquire and may
// then read lpData. `reserved` is the layer's: when the buffer starts filling,
// it gets the stream's position of its first sample, every sample the stream
// delivered or lost before it counted (lost: no buffer was queued to take
// it). A buffer follows another without a gap when it starts where that one
// ended; of two full buffers, it tells which holds the older block.
struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    std::atomic<DWORD> dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};

struct WAVEINCAPSA {
    WORD wMid;  // manufacturer id: see the README for what ours mean
    WORD wPid;  // product id
    DWORD vDriverVersion;
    char szPname[32];  // NUL-terminated only when shorter than 32
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
static_assert(sizeof(WAVEINCAPSA) == 48, "caps record keeps its classic size");

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT_PTR uDeviceID, WAVEINCAPSA* pwic, UINT cbwic);
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
MMRESULT waveInReset(HWAVEIN hwi);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInClose(HWAVEIN hwi);

// Whether an open device's stream has stopped for good on its own (the server
// gone, the device unplugged, a stream error). Never blocks; false for a handle
// that is not open.
bool waveInFailed(HWAVEIN hwi);

// The calls below answer from the last device list read, and never wait on
// the sound system except the first question about a backend's devices, which
// waits up to DeviceListWait for its first list (capture/service_bounds.h).
//
// Asks for the device list to be read again (the backend re-enumerates when no
// device of it is open). A read already under way serves this request too.
std::shared_ptr<const Completion> waveInRereadDevices();
// Whether the devices may have changed since the last list: an open failed or
// a stream failed since then, or a sound server's socket has come, gone or
// been made anew, or a variable that points the libraries at one changed
// (capture/server_presence.h).
bool waveInDevicesMayHaveChanged();
// Grows with every list read; 0 before the first.
std::uint64_t waveInDeviceListNumber();
// Called on the audio service's thread after each new list; must not block.
// Once SetDeviceListHook returns, the previous hook is not running or called.
using DeviceListHook = void (*)(void* context);
void SetDeviceListHook(DeviceListHook hook, void* context);

// Opening in two steps, so that the owner can keep its window alive while the
// sound system opens the device. waveInOpen is the two with a wait of
// OpenTimeout between them.
struct OpenRequest;
using OpenTicket = std::shared_ptr<OpenRequest>;
// listNumber: the device list uDeviceID counts in (waveInDeviceListNumber);
// an open asked in terms of an older list fails with MMSYSERR_BADDEVICEID.
// 0: the list read last.
OpenTicket waveInOpenBegin(UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD fdwOpen, std::uint64_t listNumber = 0);
// Never blocks.
bool waveInOpenAnswered(const OpenTicket& ticket);
// The open's result, with the handle in *phwi on success. Asked before the
// answer has come, the open is given up: MMSYSERR_ERROR now, and a device it
// opens later is closed again at once.
MMRESULT waveInOpenEnd(const OpenTicket& ticket, HWAVEIN* phwi);

// At exit: closes what is still open and shuts the sound system down. False
// when that has not finished within `bound` (a stalled server): the caller
// should then leave without waiting for it.
bool waveInReleaseAll(std::chrono::milliseconds bound);

// Called on the audio side right after a buffer's done bit is set, so that the
// owner can wake its event loop instead of polling. It must not block, allocate
// or lock (writing to an eventfd is the intended use). Null turns it off.
using BufferDoneHook = void (*)(void* context);
void SetBufferDoneHook(BufferDoneHook hook, void* context);

}  // namespace wavein
