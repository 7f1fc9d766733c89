#include "control/device_reread.h"

#include "capture/service_bounds.h"
#include "control/device_choice.h"

namespace control {
namespace {

// What the device label and the Change button show.
struct Shown {
    std::string label;
    bool change = false;
};

Shown ShownFor(const CaptureState& state) {
    // A list that came since the label was made does not tell what it shows:
    // then everything is shown afresh.
    if (state.DeviceListNumber != wavein::waveInDeviceListNumber()) return {"", state.DeviceCount <= 1};
    return {DeviceLabel(state), state.DeviceCount > 1};
}

// Takes the list read last and changes on screen only what differs from
// what was shown before.
void Show(CaptureState& state, SwitchHost& host, const ChosenDevice& chosen, const Shown& before) {
    const bool change = TakeDeviceList(state, chosen);
    if (change != before.change) host.SetChangeShown(change);
    const std::string label = DeviceLabel(state);
    if (label != before.label) host.SetDeviceCaption(label);
}

}  // namespace

void RereadDevicesIfNeeded(CaptureState& state, SwitchHost& host, Reread when, std::chrono::milliseconds wait) {
    const bool empty = when == Reread::IfEmptyOrChanged && state.DeviceCount == 0;
    // A list that came after an earlier click stopped waiting for it: the
    // window's numbers are of the list before, which an open refuses.
    const bool behind = state.DeviceListNumber != wavein::waveInDeviceListNumber();
    const bool read = empty || wavein::waveInDevicesMayHaveChanged();
    if (!read && !behind) return;
    const ChosenDevice chosen = CurrentChoice(state);
    // From the list at hand, before the new one replaces it.
    const Shown before = ShownFor(state);
    if (read) {
        const auto reading = wavein::waveInRereadDevices();
        host.WaitForService([&reading] { return reading->Done(); }, wait);
        // Not in time: this click goes on with the list it has; the next
        // takes the one that comes meanwhile.
        if (!reading->Done() && !behind) return;
    }
    Show(state, host, chosen, before);
}

void ShowArrivedDevices(CaptureState& state, const SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy || sw.LoopActive || sw.Measuring) return;
    if (state.DeviceCount > 0 || state.DeviceListNumber == wavein::waveInDeviceListNumber()) return;
    // What the empty list showed is gone with it: show all afresh.
    TakeDeviceList(state, ChosenDevice{});
    host.SetChangeShown(state.DeviceCount > 1);
    host.SetDeviceCaption(DeviceLabel(state));
}

}  // namespace control
