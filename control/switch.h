// Opening and closing the device, and the On/Off switch that starts and stops
// measurement. The window binds its controls to these handlers; everything
// they need of the window goes through SwitchHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/capture_state.h"

namespace control {

// How the switch keeps measurement to one loop and one open device.
struct SwitchState {
    // Measurement is on: the switch offers "Off".
    bool Measuring = false;
    // A measurement loop is on the stack. A start made under it does not nest a
    // second loop: it counts a start, and the running loop carries on with the
    // newly opened device.
    bool LoopActive = false;
    std::uint32_t Starts = 0;
    // Inside a start, stop or close sequence, whose message passes could
    // otherwise deliver a click that opens a device twice or undoes a stop.
    bool SequenceBusy = false;
    // Inside a string selection, whose pass paints "Please Wait..." before the
    // new references exist: a start made there would measure with the old
    // ones. Clicks on the switch and on Change are held until it has finished
    // and then posted as fresh clicks.
    int Selections = 0;
    enum class Click { Switch, Change };
    std::vector<Click> Held;
};

// The one instance the window works on.
extern SwitchState Switch;

struct SwitchHost {
    virtual ~SwitchHost() = default;
    // Label5 shows the switch's state: "Off" while measuring, else "On".
    virtual void ShowMeasuring(bool measuring) = 0;
    virtual void SetStopRequest(bool stop) = 0;  // CheckBox1
    virtual void ProcessMessages() = 0;
    virtual bool MeterShown() = 0;  // Image1
    virtual void SetMeterShown(bool shown) = 0;
    virtual void ShowOpenError() = 0;  // modal "Information"
    // The window's hint, once measuring has first started.
    virtual void ShowMeasuringHint() = 0;
    virtual void DrawIdleMeter() = 0;
    virtual void RunMeasurementLoop() = 0;                       // the measurement loop
    virtual void SetDeviceCaption(const std::string& text) = 0;  // Label1
    // Queues a message behind those pending, for a later pass.
    virtual void Post(std::function<void()> message) = 0;
    // Waits until `answered` holds or `bound` has passed, while the sound
    // system opens a device or reads the devices. A window keeps handling its
    // messages meanwhile (repaints, ticks, clicks); this default only waits.
    virtual void WaitForService(const std::function<bool()>& answered, std::chrono::milliseconds bound);
    virtual void SetChangeShown(bool shown) { static_cast<void>(shown); }  // Button4
};

// Open the chosen device and prepare both headers; a failure hides the meter
// and shows the error dialog.
void OpenDevice(CaptureState& state, SwitchHost& host);
// Reset, unprepare and close, when a device is open.
void CloseDevice(CaptureState& state);
// The On/Off switch.
void ToggleMeasuring(CaptureState& state, SwitchState& sw, SwitchHost& host);
// Change: the next device; while measuring, stop first and start on it after.
void ChangeDevice(CaptureState& state, SwitchState& sw, SwitchHost& host);
// The window's close query: stop, close the device, and always allow closing.
bool PrepareToClose(CaptureState& state, SwitchState& sw, SwitchHost& host);

// What a click on "Off" does, for the measurement loop when its device has
// stopped delivering: stop request, caption "On", a pass, close, idle meter.
void StopMeasuring(CaptureState& state, SwitchState& sw, SwitchHost& host);

// Runs a string selection (the selector's click, or the automatic choice's
// switch) so that clicks on the switch and on Change handled in its pass
// wait until the new references are built.
void RunSelection(CaptureState& state, SwitchState& sw, SwitchHost& host, const std::function<void()>& select);

}  // namespace control
