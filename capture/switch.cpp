/*
 * Turns clicks on the switch and the device button into ordered start and stop sequences on the
 * wave-in layer. The switch caption doubles as the state: "On" means the next click starts
 * measuring, "Off" that it stops. A start opens the device and prepares both headers before it
 * calls the host's Button3Click, and a stop raises the stop request before it closes the device.
 * Clicks that arrive while a sequence pumps messages are dropped, while those made during a device
 * selection are held and posted afterwards.
 */
#include "capture/switch.h"

#include <algorithm>
#include <thread>

#include "capture/device_choice.h"
#include "capture/device_reread.h"
#include "capture/service_bounds.h"

namespace capture {

SwitchState Switch;

namespace {

// Restores the earlier value instead of false, so a sequence nested in another's ProcessMessages
// does not make clicks live too early.
class Busy {
public:
    explicit Busy(SwitchState& sw) : sw_(sw), was_(sw.SequenceBusy) { sw_.SequenceBusy = true; }
    ~Busy() { sw_.SequenceBusy = was_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    SwitchState& sw_;
    bool was_;
};

void StartSequence(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    {
        Busy busy(sw);
        host.SetStopRequest(false);
        Button1Click(state, host);
        host.ProcessMessages();
        // After a failed open the caption is still "On", so the next click tries again, and Starts
        // does not count this attempt.
        if (!host.MeterShown()) return;
        host.SetSwitchCaption("Off");
        host.SetWindowHint(MeasuringHint);
        host.ProcessMessages();
        ++sw.Starts;
    }
    // Clicks are live again from here: the loop's passes are how Off arrives.
    if (!sw.LoopActive) host.Button3Click();
}

void StopSequence(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    Busy busy(sw);
    host.SetStopRequest(true);
    host.SetSwitchCaption("On");
    host.ProcessMessages();
    Button2Click(state);
    host.DrawIdleMeter();
}

void RunSwitch(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (host.SwitchCaption() == "On")
        StartSequence(state, sw, host);
    else
        StopSequence(state, sw, host);
}

}  // namespace

// The condition is tested before the clock, so a zero bound still costs one check and no sleep.
void SwitchHost::WaitForService(const std::function<bool()>& answered, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!answered() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Button1Click(CaptureState& state, SwitchHost& host) {
    // One bound for the whole click, a re-read of the devices included.
    const auto until = std::chrono::steady_clock::now() + wavein::OpenTimeout();
    RereadDevicesIfNeeded(state, host, Reread::IfEmptyOrChanged);
    // Bounded, with the window alive: an open that does not answer in time
    // fails like any other, and is closed again should it answer later.
    const wavein::OpenTicket ticket =
        wavein::waveInOpenBegin(static_cast<wavein::UINT>(state.DeviceId), &state.CaptureFormat,
                                wavein::CALLBACK_NULL, state.DeviceListNumber);
    // With a bound of 3000 ms and a re-read that took 1200, 1800 remain; a re-read that overran
    // gives a negative rest, which is raised to 0 below.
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

// The reset must come first: it hands back queued buffers, and both unprepare and close refuse
// with WAVERR_STILLPLAYING while one is queued. Without an open device this does nothing, so a
// repeated stop is harmless.
void Button2Click(CaptureState& state) {
    if (!state.DeviceIsOpen) return;
    wavein::waveInReset(*state.CaptureHandle);
    wavein::waveInUnprepareHeader(*state.CaptureHandle, &state.CaptureHeader1, HeaderSize);
    wavein::waveInUnprepareHeader(*state.CaptureHandle, &state.CaptureHeader2, HeaderSize);
    wavein::waveInClose(*state.CaptureHandle);
    state.DeviceIsOpen = false;
}

void Label5Click(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy) return;
    if (sw.Selections > 0) {
        sw.Held.push_back(SwitchState::Click::Switch);
        return;
    }
    RunSwitch(state, sw, host);
}

void Button4Click(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    if (sw.SequenceBusy) return;
    if (sw.Selections > 0) {
        sw.Held.push_back(SwitchState::Click::Change);
        return;
    }
    // Read before the stop, which sets the caption to "On"; the second RunSwitch relies on that to
    // start again, now with the device chosen in between.
    const bool measuring = host.SwitchCaption() == "Off";
    if (measuring) RunSwitch(state, sw, host);
    RereadDevicesIfNeeded(state, host, Reread::IfChanged);
    host.SetDeviceCaption(CycleDevice(state));
    if (measuring) RunSwitch(state, sw, host);
}

bool FormCloseQuery(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    // Keeps clicks handled by the ProcessMessages below from starting a new sequence during
    // closing.
    Busy busy(sw);
    // A start held back by a selection must not reopen the device after this.
    sw.Held.clear();
    host.SetStopRequest(true);
    host.ProcessMessages();
    Button2Click(state);
    return true;
}

void StopMeasuring(CaptureState& state, SwitchState& sw, SwitchHost& host) {
    StopSequence(state, sw, host);
}

void RunSelection(CaptureState& state, SwitchState& sw, SwitchHost& host,
                  const std::function<void()>& select) {
    ++sw.Selections;
    select();
    // With two nested selections the count goes from 2 to 1 here and the held clicks wait for the
    // outer one.
    if (--sw.Selections > 0) return;   // an outer selection still builds
    // Posted rather than run here: a start runs the measurement loop, which
    // would hold back every click after it until measuring ends.
    for (const SwitchState::Click click : sw.Held) {
        // Each click passes through its handler's checks again when it runs. The references
        // captured must outlive the posted call.
        if (click == SwitchState::Click::Switch)
            host.Post([&state, &sw, &host] { Label5Click(state, sw, host); });
        else
            host.Post([&state, &sw, &host] { Button4Click(state, sw, host); });
    }
    sw.Held.clear();
}

}  // namespace capture
