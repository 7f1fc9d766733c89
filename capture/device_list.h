// The wave-in layer's copy of the device list, read on the audio service's
// thread and answered from on the owner's side without waiting on the sound
// system. Internal to the layer (wavein.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/audio_service.h"
#include "capture/backend.h"

namespace wavein {

struct ListedDevice {
    MMRESULT result = MMSYSERR_BADDEVICEID;  // of the backend's Caps
    WAVEINCAPSA caps{};
};

struct DeviceList {
    std::uint64_t number = 0;  // 0: none read yet
    std::vector<ListedDevice> devices;
    ListedDevice mapper;
};

// Owner side.
// The last list; the first question about a backend waits up to
// DeviceListWait for its first list.
DeviceList CurrentDeviceList();
std::shared_ptr<const Completion> RequestDeviceList();
void ChooseBackend(std::shared_ptr<Backend> backend);
// Any side: an open or a stream failed, so the list may be out of date.
void MarkDevicesSuspect() noexcept;
bool DevicesSuspect() noexcept;

// Service side.
// The backend chosen, the PortAudio one created on first use.
std::shared_ptr<Backend> ServiceBackend();
// The backend if one was ever used (for the exit).
std::shared_ptr<Backend> ServiceBackendIfAny();
// The list number the service's backend answers to now; an open asked with
// another number names devices of an older list.
std::uint64_t ServiceListNumber();

}  // namespace wavein
