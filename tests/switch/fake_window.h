// A headless stand-in for the tuner's window: it owns the capture, selection
// and reading state as the window does, answers the switch's and the loop's
// questions, records what a user would see in order, and keeps a queue of
// pending window messages that the message passes run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/sim_backend.h"
#include "control/capture_state.h"
#include "control/measurement_loop.h"
#include "control/switch.h"
#include "measure/note_table.h"
#include "measure/reading.h"
#include "measure/selection.h"

namespace switch_test {

inline constexpr const char* FormHint = "Press On/Off button to tune your acoustic or electric guitar.";
// What the fake window shows as its hint once told that measuring has started
// (the real window's text is its own; the window tests check it).
inline constexpr const char* MeasuringHintShown = "measuring";

// The tables as the program builds them at start (built once per run).
const measure::NoteTables& Tables();

// Half the note table's E: the low E string's fundamental, which the loop
// reports as harmonic 1, step 0 with the low E selected; twice it is harmonic 2.
long double LowE();

struct Devices {
    std::vector<wavein::SimDevice> list;
    int mapper = 0;  // the device the wave mapper stands for
    wavein::SimPace pace = wavein::SimPace::AsFastAsQueued;

    // 0 "Low E" (harmonic 1), 1 "High E" (harmonic 2), 2 "Busy" (fails to open),
    // 3 "Quiet" (silence); the mapper is device 0.
    static Devices Standard();
};

wavein::SimDevice ToneDevice(const std::string& name, wavein::WORD pid, long double hertz);

// What the meter was given in one cycle.
struct Cycle {
    int device = -1;  // the simulated device open while it was drawn (-1: none)
    std::int32_t bestStep = 0;
    std::int32_t bestHarmonic = 0;
    std::int16_t first = 0;  // WorkBuffer[0] and [2047]
    std::int16_t last = 0;
    int openStreams = 0;  // over all simulated devices
    std::string caption;  // the switch's
    std::string readout;  // Edit1's
    // The precise reading after the block: none, or in cents.
    std::optional<double> preciseCents;
};

// The log without the message passes, the meter draws and the traffic of an
// open device (queue, start, halt): what the user sees, plus opens and closes.
std::vector<std::string> UserView(const std::vector<std::string>& log);

// Log entries: "caption:<text>", "stop:set" / "stop:clear", "meter:shown" /
// "meter:hidden", "dialog", "hint:<text>", "idle meter", "label:<text>",
// "readout:<text>", "lamp:hidden",
// "pass", "wait", "draw", and from the device side "dev<N> open",
// "dev<N> open failed", "dev<N> start", "dev<N> queue", "dev<N> halt" (the
// stream stopped: a reset, or the first step of a close), "dev<N> close".
class Window final : public control::SwitchHost, public control::LoopHost, public measure::SelectionHost {
public:
    explicit Window(Devices devices);
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // --- the user, at the top level (not inside any pass) ---
    void ClickSwitch();
    void ClickChange();
    // A click on the string selector's item.
    void ClickString(int item);
    // Back in the event loop with nothing on the stack: the pending messages run.
    void Idle();
    bool CloseQuery();
    // The measurement loop run directly, as the hidden button's handler.
    void RunLoop();

    // --- pending window messages ---
    void Post(std::function<void()> message) override;
    void PostClickSwitch();
    void PostChange();
    // Posts `message` after cycle `n` has been drawn (cycles count from 1).
    void AfterCycle(int n, std::function<void()> message);
    // Called after each drawn cycle with its number, before scripted messages.
    std::function<void(int)> everyCycle;
    // Posts `message` the first time `entry` is logged.
    void When(const std::string& entry, std::function<void()> message);

    // --- what was seen ---
    std::vector<std::string> log;
    std::vector<Cycle> cycles;
    std::string caption = "On";
    bool stop = false;
    bool meterShown = true;
    std::string windowHint = FormHint;
    std::string deviceCaption = "Auto Select";
    std::string readout;
    bool autoChecked = false;
    int dialogs = 0;
    int idleMeters = 0;
    int loopDepth = 0;
    int maxLoopDepth = 0;
    // Passes the loop itself made (not those of the sequences run inside a
    // message), and every blocking wait.
    int loopPasses = 0;
    int waits = 0;
    // Waits that ended at their deadline, with no message and no buffer.
    int deadlineWakes = 0;
    // Waits entered with a header that already reported done when the pass or
    // wait before returned.
    int waitsWithBufferDone = 0;
    // The loop ran past the cycle limit or waited without end; it was stopped.
    bool runaway = false;
    int cycleLimit = 5000;

    // --- the wake-up ---
    // Blocking waits: WaitForMessages sleeps until the buffer-done hook fires,
    // a message is pending or the loop's deadline has come. Otherwise it looks
    // again after at most 2 ms.
    bool blockingWait = false;
    // When set, a wait lasts until this holds (instead of either of the above).
    std::function<bool()> waitUntil;
    std::uint64_t hookCalls() const;

    // --- the state the window works on ---
    control::CaptureState& cap() { return *capture_; }
    control::SwitchState sw;
    measure::SelectionState& selection() { return *selection_; }
    measure::Reading reading;
    wavein::SimBackend& sim() { return *sim_; }
    int OpenStreams() const;  // over all devices
    int openDevice = -1;      // the device the backend last opened and has not closed
    int opens = 0;            // successful opens
    int DeviceIndexOf(std::int32_t deviceId) const { return deviceId == -1 ? mapper_ : deviceId; }
    std::string CaptionOf(std::int32_t deviceId) const;

    // SwitchHost
    void ShowMeasuring(bool measuring) override;
    void SetStopRequest(bool value) override;
    void ProcessMessages() override;
    bool MeterShown() override { return meterShown; }
    void SetMeterShown(bool shown) override;
    void ShowOpenError() override;
    void ShowMeasuringHint() override;
    void DrawIdleMeter() override;
    void RunMeasurementLoop() override;
    void SetDeviceCaption(const std::string& text) override;

    // LoopHost
    bool StopRequested() override { return stop; }
    void WaitForMessages(std::chrono::steady_clock::time_point deadline) override;
    int SensitivityPosition() override { return 7; }
    bool AutoChecked() override { return autoChecked; }
    void DrawMeter() override;
    void StopMeasuring() override;
    void HideLamp() override;
    int SelectorItemIndex() override { return selectorItem_; }
    void SetSelectorItemIndex(int item) override { selectorItem_ = item; }
    void ReselectString() override;

    // SelectionHost
    void SetReadoutText(const std::string& text) override;

    // From the device side (owner thread).
    void DeviceEvent(const std::string& what, int device);

private:
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        std::uint64_t signals = 0;  // not yet consumed by a wait
        std::uint64_t total = 0;
    };
    static void OnBufferDone(void* context);

    void Log(std::string entry);
    void RunPending();
    bool AnyDone() const;
    void Runaway();

    std::unique_ptr<control::CaptureState> capture_;
    std::unique_ptr<measure::SelectionState> selection_;
    std::shared_ptr<wavein::SimBackend> sim_;
    int mapper_ = 0;
    int deviceCount_ = 0;
    int selectorItem_ = 0;
    int messageDepth_ = 0;
    int waitsSinceCycle_ = 0;
    bool doneWhenLastReturned_ = false;
    std::deque<std::function<void()>> pending_;
    std::map<int, std::vector<std::function<void()>>> script_;
    std::vector<std::pair<std::string, std::function<void()>>> triggers_;
    std::unique_ptr<Wake> wake_;
    control::MeasurementContext context_;
};

}  // namespace switch_test
