#include "control/measurement_loop.h"

#include <cstring>

#include "control/block_order.h"
#include "control/flag_scope.h"
#include "control/stream_watch.h"
#include "measure/cycle.h"

namespace control {

namespace {

bool Done(const wavein::WAVEHDR& header) {
    // Acquire order keeps the later copy of the samples from being moved ahead of this check.
    return (header.dwFlags.load(std::memory_order_acquire) & wavein::WHDR_DONE) != 0;
}

void Queue(CaptureState& cap, wavein::WAVEHDR& header) {
    if (cap.DeviceIsOpen) wavein::waveInAddBuffer(*cap.CaptureHandle, &header, HeaderSize);
}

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
    BlockOrder order;
    BeginRecording(cap);
    RestartPrecise(ctx.precise);
    watch.Started();

    const auto takeOverRestart = [&] {
        if (ctx.sw.Starts != started && !host.StopRequested()) {
            started = ctx.sw.Starts;
            BeginRecording(cap);
            RestartPrecise(ctx.precise);
            order.Reset();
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
        const bool first = Done(cap.CaptureHeader1);
        wavein::WAVEHDR& done = first ? cap.CaptureHeader1 : cap.CaptureHeader2;
        const wavein::WAVEHDR& waiting = first ? cap.CaptureHeader2 : cap.CaptureHeader1;
        std::memcpy(cap.WorkBuffer, first ? cap.CaptureBuffer1 : cap.CaptureBuffer2, format::BlockBytes);
        // With both full, buffer 1 is taken and buffer 2 waits, though it
        // may hold the older block. The precise reading follows the phase
        // from block to block: it reads that one first, while it is still
        // the loop's to read.
        // A queued header's fields are the audio side's: read only once done.
        const wavein::DWORD_PTR start = done.reserved;
        const bool waitingFull = ctx.precise.wanted && Done(waiting);
        const wavein::DWORD_PTR earlierStart = waitingFull ? waiting.reserved : 0;
        const bool readEarlier = waitingFull && !order.IsNext(start) && order.IsNext(earlierStart);
        std::int16_t earlier[format::BlockSamples];
        if (readEarlier) std::memcpy(earlier, first ? cap.CaptureBuffer2 : cap.CaptureBuffer1, format::BlockBytes);
        Queue(cap, done);
        watch.BufferSeen();
        measure::MeasureBlock(ctx.selection, ctx.tables, cap.WorkBuffer, host.SensitivityPosition(), ctx.reading);
        if (host.AutoChecked()) measure::AutomaticChoice(ctx.selection, ctx.tables, cap.WorkBuffer, host);
        // Of the string as it stands after Auto's choice: the one the
        // following blocks measure.
        const int item = host.SelectorItemIndex();
        const bool byAuto = host.AutoChecked();
        if (readEarlier && order.Take(earlierStart) == BlockOrder::Place::Next)
            MeasurePrecise(ctx.precise, earlier, item, byAuto);
        switch (order.Take(start)) {
        case BlockOrder::Place::AfterGap:
            // Samples were lost (the loop fell that far behind): the phase
            // says nothing across the gap.
            RestartPrecise(ctx.precise);
            MeasurePrecise(ctx.precise, cap.WorkBuffer, item, byAuto);
            break;
        case BlockOrder::Place::Next:
            MeasurePrecise(ctx.precise, cap.WorkBuffer, item, byAuto);
            break;
        case BlockOrder::Place::Seen:
            break;  // read before its turn in the loop came
        }
        host.DrawMeter();
        host.ProcessMessages();
    }
}

}  // namespace control
