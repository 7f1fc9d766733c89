#include "capture/device_choice.h"

#include <cstring>

namespace capture {

bool SetUpDeviceChoice(CaptureState& state) {
    state.DeviceCount = static_cast<std::int32_t>(wavein::waveInGetNumDevs());
    const bool changeShown = state.DeviceCount > 1;
    state.DeviceId = changeShown ? state.DeviceCount - 1 : -1;
    return changeShown;
}

std::string DeviceCaption(const wavein::WAVEINCAPSA& caps) {
    const void* nul = std::memchr(caps.szPname, '\0', sizeof caps.szPname);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - caps.szPname) : sizeof caps.szPname;
    return std::to_string(caps.wMid) + "." + std::to_string(caps.wPid) + "  " + std::string(caps.szPname, length);
}

std::string CycleDevice(CaptureState& state) {
    if (state.DeviceId == -1)
        state.DeviceId = 0;
    else
        ++state.DeviceId;
    std::string caption;
    if (state.DeviceId == state.DeviceCount) {
        state.DeviceId = -1;
        caption = "Auto: ";
    }
    wavein::WAVEINCAPSA caps{};
    const wavein::MMRESULT result = wavein::waveInGetDevCapsA(
        static_cast<wavein::UINT_PTR>(static_cast<wavein::UINT>(state.DeviceId)), &caps, sizeof caps);
    caption += result == wavein::MMSYSERR_NOERROR ? DeviceCaption(caps) : std::string(NoDeviceInformation);
    return caption;
}

}  // namespace capture
