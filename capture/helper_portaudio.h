// The recording helper's side of PortAudio: the device list, and the streams
// whose callbacks send what they record to the tuner. Runs only in
// vadorir-capture, the one process that loads PortAudio and the sound
// libraries; every call but the callbacks comes from its main thread.
#pragma once

#include <cstdint>

#include "capture/helper_protocol.h"

namespace capture_helper {

// Starts PortAudio and reads its capture devices.
void StartPortAudio();
void FillDeviceList(DeviceList& list);

// Each answers what the tuner asked; `audioFd` is where the streams send.
Reply OpenStream(int device, int audioFd);
Reply StartStream(std::uint32_t slot, std::uint32_t generation);
Reply StopStream(std::uint32_t slot);
Reply CloseStream(std::uint32_t slot);

}  // namespace capture_helper
