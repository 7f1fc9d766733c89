// The measurement loop: block after block from the open device, until the stop
// request is seen.
#pragma once

#include <chrono>

#include "control/capture_state.h"
#include "control/precise_measure.h"
#include "control/switch.h"
#include "measure/auto_choice.h"
#include "measure/note_table.h"
#include "measure/reading.h"
#include "measure/selection.h"

namespace control {

struct LoopHost : measure::AutoChoiceHost {
    virtual bool StopRequested() = 0;  // CheckBox1
    // A pass that blocks until a window message arrives, the capture layer
    // reports a buffer done or the deadline has come, so that waiting costs
    // no CPU.
    virtual void WaitForMessages(std::chrono::steady_clock::time_point deadline) = 0;
    virtual int SensitivityPosition() = 0;  // TrackBar1
    virtual bool AutoChecked() = 0;         // CheckBox2
    virtual void DrawMeter() = 0;
    // What a click on "Off" does (the switch's stop sequence).
    virtual void StopMeasuring() = 0;
    virtual void HideLamp() = 0;  // Shape1
};

struct MeasurementContext {
    CaptureState& capture;
    SwitchState& sw;
    const measure::NoteTables& tables;
    measure::SelectionState& selection;
    measure::Reading& reading;
    // The precise reading, worked out after the classic cycle's steps and
    // before the meter is drawn, so that the host can draw it.
    PreciseMeasure precise{};
};

// Queues both buffers, starts recording and measures until the stop request,
// each block by the classic cycle and then by the precise reading,
// or until the device is closed under it without a new one taking its place.
// A device that stops delivering (its stream failed, or no buffer for
// StallTimeout, or none at all for FirstBufferTimeout after
// the start) is switched off as "Off" would, and the lamp goes
// out with it: nobody is playing the string it would call in tune. Silence
// is not that: a quiet device still fills buffers.
// A start made by a handler inside one of its passes (Change, or Off and On in
// one pass) opens a new device under it; the loop then queues the buffers on
// that device and goes on, rather than a second loop nesting inside this one.
void RunMeasurementLoop(MeasurementContext& ctx, LoopHost& host);

}  // namespace control
