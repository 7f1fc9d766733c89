// Reading the devices again while the tuner runs, so that devices that appear
// after start (a server started late, an interface plugged in) can be used,
// and a device that has gone is not asked for again. The device label and the
// Change button follow the new list as they do at start.
#pragma once

#include <chrono>

#include "control/capture_state.h"
#include "control/switch.h"

namespace control {

// When to read the devices again.
enum class Reread {
    // "On": the list is empty, or the devices may have changed (an open or a
    // stream failed since the list was read).
    IfEmptyOrChanged,
    // Change: only if they may have changed. (Change is shown only with two
    // or more devices; the start's own Change finds the list empty when it
    // has not come yet, and must not wait for it a second time.)
    IfChanged,
};

// Reads the devices again when `when` says so, waiting at most `wait` with
// the window alive, and shows the new list. The chosen device stays chosen if
// it is still there.
void RereadDevicesIfNeeded(CaptureState& state, SwitchHost& host, Reread when, std::chrono::milliseconds wait);

// A list that arrived on its own (the first one, after a start that did not
// wait for it): shown if the tuner is idle and showed no devices. Otherwise
// the next "On" or Change takes it.
void ShowArrivedDevices(CaptureState& state, const SwitchState& sw, SwitchHost& host);

}  // namespace control
