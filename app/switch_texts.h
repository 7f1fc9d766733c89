// What the window says about measuring: the message of a failed open and the
// window's hint once measuring has started.
#pragma once

namespace app {

inline constexpr const char* OpenErrorText =
    "An Error occured while opening you wave-in device at 22Khz Mono. It May be in use by "
    "another program. If you have multiple devices, try changing the device.";
inline constexpr const char* MeasuringHint =
    "Make sure a microphone or line-input device is connected and mixer settings are correct";

}  // namespace app
