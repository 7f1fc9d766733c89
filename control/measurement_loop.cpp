#include "control/measurement_loop.h"

#include <cstring>

#include "control/flag_scope.h"
#include "control/stream_watch.h"
#include "measure/cycle.h"

namespace control {

namespace {

bool Done(const wavein::WAVEHDR& header) {
    return (header.dwFlags.load(std::memory_order_acquire) & wavein::WHDR_DONE) != 0;
}

void Queue(CaptureState& cap, wavein::WAVEHDR& header) {
    if (cap.DeviceIsOpen) wavein::waveInAddBuffer(*cap.CaptureHandle, &header, HeaderSize);
}

// Whether each block follows the one before without samples lost between
// them, by the count of lost samples the layer gives each buffer.
class GapWatch {
public:
    bool Follows(wavein::DWORD_PTR lost) {
        const bool follows = !seen_ || lost == lost_;
        seen_ = true;
        lost_ = lost;
        return follows;
    }

private:
    bool seen_ = false;
    wavein::DWORD_PTR lost_ = 0;
};

void BeginRecording(CaptureState& cap) {
    Queue(cap, cap.CaptureHeader1);
    if (cap.DeviceIsOpen) wavein::waveInStart(*cap.CaptureHandle);
    Queue(cap, cap.CaptureHeader2);
}

}  // namespace

void RunMeasurementLoop(MeasurementContext& ctx, LoopHost& host) {
    CaptureState& cap = ctx.capture;
    FlagScope active(ctx.sw.LoopActive);
    std::uint32_t started = ctx.sw.Starts;
    StreamWatch watch;
    GapWatch gaps;
    BeginRecording(cap);
    RestartPrecise(ctx.precise);
    watch.Started();

    const auto takeOverRestart = [&] {
        if (ctx.sw.Starts != started && !host.StopRequested()) {
            started = ctx.sw.Starts;
            BeginRecording(cap);
            RestartPrecise(ctx.precise);
            gaps = GapWatch{};
            watch.Started();
        }
    };

    // A device closed under the loop with no new one opened (a Change onto a
    // device that failed to open clears the stop request) ends it as a stop
    // would: there is nothing left to record from.
    const auto stopNow = [&] { return host.StopRequested() || !cap.DeviceIsOpen; };

    for (;;) {
        takeOverRestart();
        if (stopNow()) {
            if (cap.DeviceIsOpen) wavein::waveInReset(*cap.CaptureHandle);
            return;
        }
        while (!Done(cap.CaptureHeader1) && !Done(cap.CaptureHeader2)) {
            if (watch.Lost(*cap.CaptureHandle)) {
                host.StopMeasuring();
                host.HideLamp();
                return;
            }
            host.WaitForMessages(watch.Deadline());
            if (stopNow()) return;
            takeOverRestart();
        }
        wavein::WAVEHDR& done = Done(cap.CaptureHeader1) ? cap.CaptureHeader1 : cap.CaptureHeader2;
        std::memcpy(cap.WorkBuffer, &done == &cap.CaptureHeader1 ? cap.CaptureBuffer1 : cap.CaptureBuffer2,
                    format::BlockBytes);
        // The precise reading follows the phase from block to block: after
        // samples were lost (the loop fell behind), it starts afresh.
        if (!gaps.Follows(done.reserved)) RestartPrecise(ctx.precise);
        Queue(cap, done);
        watch.BufferSeen();
        measure::MeasureBlock(ctx.selection, ctx.tables, cap.WorkBuffer, host.SensitivityPosition(), ctx.reading);
        if (host.AutoChecked()) measure::AutomaticChoice(ctx.selection, ctx.tables, cap.WorkBuffer, host);
        // Of the string as it stands after Auto's choice: the one the
        // following blocks measure.
        MeasurePrecise(ctx.precise, cap.WorkBuffer, host.SelectorItemIndex(), host.AutoChecked());
        host.DrawMeter();
        host.ProcessMessages();
    }
}

}  // namespace control
