// The measurement loop: block after block from the open device, until the stop
// request is seen.
#pragma once

#include "capture/capture_state.h"
#include "capture/switch.h"
#include "measure/auto_choice.h"
#include "measure/note_table.h"
#include "measure/reading.h"
#include "measure/selection.h"

namespace measure {

struct LoopHost : AutoChoiceHost {
    virtual bool StopRequested() = 0;        // CheckBox1
    // A pass that blocks until a window message arrives or the capture layer
    // reports a buffer done, so that waiting costs no CPU.
    virtual void WaitForMessages() = 0;
    virtual int SensitivityPosition() = 0;   // TrackBar1
    virtual bool AutoChecked() = 0;          // CheckBox2
    virtual void DrawMeter() = 0;
};

struct MeasurementContext {
    capture::CaptureState& capture;
    capture::SwitchState& sw;
    const NoteTables& tables;
    SelectionState& selection;
    Reading& reading;
};

// Queues both buffers, starts recording and measures until the stop request,
// or until the device is closed under it without a new one taking its place.
// A start made by a handler inside one of its passes (Change, or Off and On in
// one pass) opens a new device under it; the loop then queues the buffers on
// that device and goes on, rather than a second loop nesting inside this one.
void Button3Click(MeasurementContext& ctx, LoopHost& host);

}  // namespace measure
