/*
 * Steps through the capture devices, builds their captions and carries the choice over to a newly
 * read list. DeviceId is an index into one particular list, so DeviceCount and DeviceListNumber
 * are stored along with it. Across a re-read the choice travels as a ChosenDevice: CurrentChoice
 * must take it while the old list is still at hand, and TakeDeviceList then looks it up in the new
 * one.
 */
#include "control/device_choice.h"

#include <cstring>

namespace control {

bool SetUpDeviceChoice(CaptureState& state) {
    state.DeviceCount = static_cast<std::int32_t>(wavein::waveInGetNumDevs());
    state.DeviceListNumber = wavein::waveInDeviceListNumber();
    const bool changeShown = state.DeviceCount > 1;
    // Chosen so that the CycleDevice call that follows lands on the start device. With three
    // devices, 2 steps to 3, which wraps to the mapper; with one device, -1 steps to device 0.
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
    // With no devices the step from -1 to 0 already equals the count, so the choice stays on the
    // mapper.
    if (state.DeviceId == state.DeviceCount) state.DeviceId = -1;
    return DeviceLabel(state);
}

namespace {

bool CapsOf(std::int32_t deviceId, wavein::WAVEINCAPSA& caps) {
    // The cast goes through UINT first so that -1 becomes the 32-bit mapper id and is not
    // sign-extended in a 64-bit UINT_PTR.
    return wavein::waveInGetDevCapsA(static_cast<wavein::UINT_PTR>(static_cast<wavein::UINT>(deviceId)), &caps,
                                     sizeof caps) == wavein::MMSYSERR_NOERROR;
}

std::string NameOf(const wavein::WAVEINCAPSA& caps) {
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

}  // namespace

std::string DeviceLabel(const CaptureState& state) {
    std::string caption = state.DeviceId == -1 ? "Auto: " : "";
    wavein::WAVEINCAPSA caps{};
    caption += CapsOf(state.DeviceId, caps) ? DeviceCaption(caps) : std::string(NoDeviceInformation);
    return caption;
}

ChosenDevice CurrentChoice(const CaptureState& state) {
    ChosenDevice chosen;
    // Device numbers of another list than the one at hand name nothing.
    if (state.DeviceCount == 0 || state.DeviceListNumber != wavein::waveInDeviceListNumber()) return chosen;
    if (state.DeviceId == -1) {
        chosen.known = chosen.mapper = true;
        return chosen;
    }
    wavein::WAVEINCAPSA caps{};
    if (!CapsOf(state.DeviceId, caps)) return chosen;
    chosen.known = true;
    chosen.mid = caps.wMid;
    chosen.name = NameOf(caps);
    return chosen;
}

bool TakeDeviceList(CaptureState& state, const ChosenDevice& chosen) {
    const auto count = static_cast<std::int32_t>(wavein::waveInGetNumDevs());
    if (chosen.known && count > 0) {
        // The count, which is no valid index, stands for "not found"; the mapper's -1 differs from
        // it, so the search is skipped. Of two devices with equal id and name, the first is taken.
        std::int32_t found = chosen.mapper ? -1 : count;
        for (std::int32_t id = 0; id < count && found == count; ++id) {
            wavein::WAVEINCAPSA caps{};
            if (CapsOf(id, caps) && caps.wMid == chosen.mid && NameOf(caps) == chosen.name) found = id;
        }
        if (found != count) {
            state.DeviceCount = count;
            state.DeviceListNumber = wavein::waveInDeviceListNumber();
            state.DeviceId = found;
            return count > 1;
        }
    }
    const bool changeShown = SetUpDeviceChoice(state);
    CycleDevice(state);
    return changeShown;
}

}  // namespace control
