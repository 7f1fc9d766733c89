// Reading the devices again while the tuner runs, so that devices that appear
// after start (a server started late, an interface plugged in) can be used,
// and a device that has gone is not asked for again. The device label and the
// Change button follow the new list as they do at start.
#pragma once

#include "capture/capture_state.h"
#include "capture/switch.h"

namespace capture {

// Before "On" and Change: when the list is empty or the devices may have
// changed (an open or a stream failed), reads them again, waiting at most
// DeviceListWait with the window alive, and shows the new list. The chosen
// device stays chosen if it is still there.
void RereadDevicesIfNeeded(CaptureState& state, SwitchHost& host);

// A list that arrived on its own (the first one, after a start that did not
// wait for it): shown if the tuner is idle and showed no devices. Otherwise
// the next "On" or Change takes it.
void ShowArrivedDevices(CaptureState& state, const SwitchState& sw, SwitchHost& host);

}  // namespace capture
