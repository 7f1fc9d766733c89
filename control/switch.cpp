#include "control/switch.h"

#include <algorithm>
#include <thread>

#include "capture/service_bounds.h"
#include "control/device_choice.h"
#include "control/device_reread.h"
#include "control/flag_scope.h"

namespace control {

SwitchState Switch;

namespace {

void StartSequence(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    {
        FlagScope busy(sw.SequenceBusy);
        host.SetStopRequest(false);
        OpenDevice(state, host);
        host.ProcessMessages();
        if (!host.MeterShown()) return;
        sw.Measuring = true;
        host.ShowMeasuring(true);
        host.ShowMeasuringHint();
        host.ProcessMessages();
        ++sw.Starts;
    }
    // Clicks are live again from here: the loop's passes are how Off arrives.
    if (!sw.LoopActive) host.RunMeasurementLoop();
}

void StopSequence(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    FlagScope busy(sw.SequenceBusy);
    host.SetStopRequest(true);
    sw.Measuring = false;
    host.ShowMeasuring(false);
    host.ProcessMessages();
    CloseDevice(state);
    host.DrawIdleMeter();
}

void RunSwitch(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (sw.Measuring)
        StopSequence(state, sw, host);
    else
        StartSequence(state, sw, host);
}

}  // namespace

void SwitchHost::WaitForService(const std::function<bool()>& answered, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!answered() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OpenDevice(CaptureState& state, SwitchHost& host) {
    // One bound for the whole click, a re-read of the devices included. The
    // re-read may take all of it: an open asked for meanwhile would only
    // queue behind it and then be refused, its device numbers being those of
    // the list before (on a busy machine a re-read takes seconds).
    const auto until = std::chrono::steady_clock::now() + wavein::OpenTimeout();
    RereadDevicesIfNeeded(state, host, Reread::IfEmptyOrChanged, wavein::OpenTimeout());
    // Bounded, with the window alive: an open that does not answer in time
    // fails like any other, and is closed again should it answer later.
    const wavein::OpenTicket ticket = wavein::waveInOpenBegin(
        static_cast<wavein::UINT>(state.DeviceId), &state.CaptureFormat, wavein::CALLBACK_NULL, state.DeviceListNumber);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    host.WaitForService([&ticket] { return wavein::waveInOpenAnswered(ticket); },
                        std::max(left, std::chrono::milliseconds(0)));
    const wavein::MMRESULT result = wavein::waveInOpenEnd(ticket, state.CaptureHandle.get());
    host.SetMeterShown(result == wavein::MMSYSERR_NOERROR);
    if (host.MeterShown()) {
        state.DeviceIsOpen = true;
        wavein::waveInPrepareHeader(*state.CaptureHandle, &state.CaptureHeader1, HeaderSize);
        wavein::waveInPrepareHeader(*state.CaptureHandle, &state.CaptureHeader2, HeaderSize);
    } else {
        host.ShowOpenError();
    }
}

void CloseDevice(CaptureState& state) {
    if (!state.DeviceIsOpen) return;
    wavein::waveInReset(*state.CaptureHandle);
    wavein::waveInUnprepareHeader(*state.CaptureHandle, &state.CaptureHeader1, HeaderSize);
    wavein::waveInUnprepareHeader(*state.CaptureHandle, &state.CaptureHeader2, HeaderSize);
    wavein::waveInClose(*state.CaptureHandle);
    state.DeviceIsOpen = false;
}

void ToggleMeasuring(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy) return;
    if (sw.Selections > 0) {
        sw.Held.push_back(SwitchState::Click::Switch);
        return;
    }
    RunSwitch(state, sw, host);
}

void ChangeDevice(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy) return;
    if (sw.Selections > 0) {
        sw.Held.push_back(SwitchState::Click::Change);
        return;
    }
    const bool measuring = sw.Measuring;
    if (measuring) RunSwitch(state, sw, host);
    RereadDevicesIfNeeded(state, host, Reread::IfChanged, wavein::DeviceListWait());
    host.SetDeviceCaption(CycleDevice(state));
    if (measuring) RunSwitch(state, sw, host);
}

bool PrepareToClose(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    FlagScope busy(sw.SequenceBusy);
    // A start held back by a selection must not reopen the device after this.
    sw.Held.clear();
    host.SetStopRequest(true);
    host.ProcessMessages();
    CloseDevice(state);
    return true;
}

void StopMeasuring(CaptureState& state, SwitchState& sw, SwitchHost& host) { StopSequence(state, sw, host); }

void RunSelection(CaptureState& state, SwitchState& sw, SwitchHost& host, const std::function<void()>& select) {
    ++sw.Selections;
    select();
    if (--sw.Selections > 0) return;  // an outer selection still builds
    // Posted rather than run here: a start runs the measurement loop, which
    // would hold back every click after it until measuring ends.
    for (const SwitchState::Click click : sw.Held) {
        if (click == SwitchState::Click::Switch)
            host.Post([&state, &sw, &host] { ToggleMeasuring(state, sw, host); });
        else
            host.Post([&state, &sw, &host] { ChangeDevice(state, sw, host); });
    }
    sw.Held.clear();
}

}  // namespace control
