// What the tuner keeps about its sound input: the fixed capture format, the two
// capture buffers with their headers, the work buffer the measurement reads,
// the open device's handle and the chosen device. One instance lives for the
// whole run (Capture); tests build their own.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/wavein.h"
#include "format/capture_format.h"

namespace control {

struct CaptureState {
    wavein::WAVEFORMATEX CaptureFormat{};
    alignas(16) char CaptureBuffer1[format::BlockBytes]{};
    alignas(16) char CaptureBuffer2[format::BlockBytes]{};
    wavein::WAVEHDR CaptureHeader1{};
    wavein::WAVEHDR CaptureHeader2{};
    // 2,048 signed 16-bit samples; the loop copies a whole capture buffer in.
    alignas(16) std::int16_t WorkBuffer[format::BlockSamples]{};
    // Storage for the open device's handle, allocated once by the set-up. After
    // a close it still holds the old handle: whether a device is open is kept
    // in DeviceIsOpen.
    std::unique_ptr<wavein::HWAVEIN> CaptureHandle;
    bool DeviceIsOpen = false;
    std::int32_t DeviceCount = 0;
    std::int32_t DeviceId = -1;  // -1: the wave mapper
    // The device list (wavein::waveInDeviceListNumber) that DeviceCount and
    // DeviceId refer to; 0 before one was read.
    std::uint64_t DeviceListNumber = 0;
};

inline constexpr wavein::UINT HeaderSize = sizeof(wavein::WAVEHDR);

// The set-up's fill of the format, the headers and the handle storage.
void FillHeaders(CaptureState& state);
void FillFormat(CaptureState& state);
void AllocateHandle(CaptureState& state);

// The one instance the window works on.
extern CaptureState Capture;

}  // namespace control
