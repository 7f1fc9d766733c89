// Which capture device the tuner uses and how the device label names it.
#pragma once

#include <string>

#include "control/capture_state.h"

namespace control {

// Caption text when the service cannot describe the chosen device.
inline constexpr const char* NoDeviceInformation = "(no device information)";

// Start-up: counts the devices into DeviceCount and sets the DeviceId the
// first CycleDevice call starts from. Returns whether the Change button is
// shown (two or more devices). The caller then runs CycleDevice once.
bool SetUpDeviceChoice(CaptureState& state);

// The Change operation's stepping: the next DeviceId (the wave mapper after
// the last device) and the device label's caption for it, e.g. "1.100  Line"
// or, for the wave mapper, "Auto: 1.100  Line". Opens nothing.
std::string CycleDevice(CaptureState& state);

// The device label's caption for the chosen device as it stands, without
// stepping: "Auto: " and the mapper's caption for -1, else the device's.
std::string DeviceLabel(const CaptureState& state);

// What names the chosen device across a re-read, in which device numbers may
// change: the mapper, or a device's manufacturer id and name.
struct ChosenDevice {
    bool known = false;  // false: none to keep (no list, or none of it chosen)
    bool mapper = false;
    wavein::WORD mid = 0;
    std::string name;
};
ChosenDevice CurrentChoice(const CaptureState& state);

// Takes the device list read last: DeviceCount, and DeviceId the same device
// if the new list still has it, otherwise the device chosen at start-up (as
// SetUpDeviceChoice and one CycleDevice choose it). Returns whether the
// Change button is shown.
bool TakeDeviceList(CaptureState& state, const ChosenDevice& chosen);

// The caption part for a caps record: "wMid.wPid  name", the name up to its
// first NUL or all 32 characters.
std::string DeviceCaption(const wavein::WAVEINCAPSA& caps);

}  // namespace control
