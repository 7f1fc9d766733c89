#include "capture/device_reread.h"

#include "capture/device_choice.h"
#include "capture/service_bounds.h"

namespace capture {
namespace {

// Takes the list read last and changes on screen only what differs from
// what the old list showed.
void Show(CaptureState& state, SwitchHost& host, const ChosenDevice& chosen) {
    const std::string labelBefore = DeviceLabel(state);
    const bool changeBefore = state.DeviceCount > 1;
    const bool change = TakeDeviceList(state, chosen);
    if (change != changeBefore) host.SetChangeShown(change);
    const std::string label = DeviceLabel(state);
    if (label != labelBefore) host.SetDeviceCaption(label);
}

}  // namespace

void RereadDevicesIfNeeded(CaptureState& state, SwitchHost& host) {
    if (state.DeviceCount > 0 && !wavein::waveInDevicesMayHaveChanged()) return;
    const ChosenDevice chosen = CurrentChoice(state);
    const auto read = wavein::waveInRereadDevices();
    host.WaitForService([&read] { return read->Done(); }, wavein::DeviceListWait);
    // Not in time: this click goes on with the list it has.
    if (!read->Done()) return;
    Show(state, host, chosen);
}

void ShowArrivedDevices(CaptureState& state, const SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy || sw.LoopActive || host.SwitchCaption() != "On") return;
    if (state.DeviceCount > 0 || state.DeviceListNumber == wavein::waveInDeviceListNumber()) return;
    Show(state, host, ChosenDevice{});
}

}  // namespace capture
