#include "fake_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "capture/backend.h"
#include "control/device_choice.h"
#include "measure/fpu.h"
#include "tests/support/tables.h"

namespace switch_test {

namespace {

using Log = std::function<void(const std::string&, int)>;

// Passes every call through to the simulated device, telling the window what
// the wave-in layer asked of the device: queueing on the owner's thread, the
// rest on the audio service's thread while the owner waits for its answer.
class LoggingStream final : public wavein::Stream {
public:
    LoggingStream(std::unique_ptr<wavein::Stream> inner, int device, Log log)
        : inner_(std::move(inner)), device_(device), log_(std::move(log)) {}
    ~LoggingStream() override {
        inner_.reset();
        log_("close", device_);
    }
    LoggingStream(const LoggingStream&) = delete;
    LoggingStream& operator=(const LoggingStream&) = delete;

    wavein::MMRESULT Start() override {
        log_("start", device_);
        return inner_->Start();
    }
    void Stop() override {
        log_("halt", device_);
        inner_->Stop();
    }
    void BufferQueued() override {
        log_("queue", device_);
        inner_->BufferQueued();
    }
    bool Failed() const noexcept override { return inner_->Failed(); }

private:
    std::unique_ptr<wavein::Stream> inner_;
    int device_;
    Log log_;
};

class LoggingBackend final : public wavein::Backend {
public:
    LoggingBackend(std::shared_ptr<wavein::SimBackend> sim, int mapper, Log log)
        : sim_(std::move(sim)), mapper_(mapper), log_(std::move(log)) {}

    wavein::UINT DeviceCount() override { return sim_->DeviceCount(); }
    wavein::MMRESULT Caps(int device, wavein::WAVEINCAPSA& caps) override { return sim_->Caps(device, caps); }
    wavein::MMRESULT Open(int device, wavein::AudioSink& sink, std::unique_ptr<wavein::Stream>& stream,
                          wavein::StreamFormat& format) override {
        const int index = device == -1 ? mapper_ : device;
        std::unique_ptr<wavein::Stream> inner;
        const wavein::MMRESULT result = sim_->Open(device, sink, inner, format);
        log_(result == wavein::MMSYSERR_NOERROR ? "open" : "open failed", index);
        if (result == wavein::MMSYSERR_NOERROR) stream = std::make_unique<LoggingStream>(std::move(inner), index, log_);
        return result;
    }

private:
    std::shared_ptr<wavein::SimBackend> sim_;
    int mapper_;
    Log log_;
};

}  // namespace

const measure::NoteTables& Tables() { return testsupport::BuiltTables(); }

long double LowE() { return Tables().NoteFreq[8] / 2; }

wavein::SimDevice ToneDevice(const std::string& name, wavein::WORD pid, long double hertz) {
    wavein::SimDevice d;
    d.name = name;
    d.mid = 1;
    d.pid = pid;
    if (hertz > 0) d.source = wavein::ToneSource(static_cast<double>(hertz), 8000.0, 22050.0);
    return d;
}

Devices Devices::Standard() {
    Devices d;
    d.list.push_back(ToneDevice("Low E", 100, LowE()));
    d.list.push_back(ToneDevice("High E", 101, 2 * LowE()));
    wavein::SimDevice busy = ToneDevice("Busy", 102, LowE());
    busy.openFails = true;
    d.list.push_back(busy);
    d.list.push_back(ToneDevice("Quiet", 103, 0));
    return d;
}

Window::Window(Devices devices)
    : capture_(std::make_unique<control::CaptureState>()),
      selection_(std::make_unique<measure::SelectionState>()),
      mapper_(devices.mapper),
      deviceCount_(static_cast<int>(devices.list.size())),
      wake_(std::make_unique<Wake>()),
      context_{*capture_, sw, Tables(), *selection_, reading} {
    sim_ = std::make_shared<wavein::SimBackend>(std::move(devices.list), devices.pace, devices.mapper);
    wavein::UseBackend(std::make_shared<LoggingBackend>(
        sim_, mapper_, [this](const std::string& what, int device) { DeviceEvent(what, device); }));
    wavein::SetBufferDoneHook(&Window::OnBufferDone, wake_.get());

    // The window's start: device choice, the first Change, headers, format,
    // handle storage, then the low E selected.
    control::SetUpDeviceChoice(cap());
    control::ChangeDevice(cap(), sw, *this);
    control::FillHeaders(cap());
    control::FillFormat(cap());
    control::AllocateHandle(cap());
    ReselectString();
    log.clear();
}

Window::~Window() {
    // Never leave the device writing into buffers that are about to go.
    if (cap().DeviceIsOpen) control::CloseDevice(cap());
    wavein::SetBufferDoneHook(nullptr, nullptr);
    wavein::UseBackend(nullptr);
}

void Window::OnBufferDone(void* context) {
    auto* wake = static_cast<Wake*>(context);
    {
        std::lock_guard<std::mutex> lock(wake->mutex);
        ++wake->signals;
        ++wake->total;
    }
    wake->cv.notify_all();
}

std::uint64_t Window::hookCalls() const {
    std::lock_guard<std::mutex> lock(wake_->mutex);
    return wake_->total;
}

int Window::OpenStreams() const {
    int n = 0;
    for (int i = 0; i < deviceCount_; ++i) n += sim_->OpenStreams(i);
    return n;
}

std::string Window::CaptionOf(std::int32_t deviceId) const {
    const int index = DeviceIndexOf(deviceId);
    wavein::WAVEINCAPSA caps{};
    EXPECT_EQ(sim_->Caps(index, caps), wavein::MMSYSERR_NOERROR);
    return std::string(deviceId == -1 ? "Auto: " : "") + "1." + std::to_string(caps.wPid) + "  " +
           std::string(caps.szPname);
}

void Window::ClickSwitch() { control::ToggleMeasuring(cap(), sw, *this); }
void Window::ClickChange() { control::ChangeDevice(cap(), sw, *this); }
void Window::ClickString(int item) {
    SetSelectorItemIndex(item);
    ReselectString();
}
void Window::Idle() { RunPending(); }
bool Window::CloseQuery() { return control::PrepareToClose(cap(), sw, *this); }

void Window::RunLoop() {
    ++loopDepth;
    maxLoopDepth = std::max(maxLoopDepth, loopDepth);
    control::RunMeasurementLoop(context_, *this);
    --loopDepth;
}

void Window::Post(std::function<void()> message) { pending_.push_back(std::move(message)); }
void Window::PostClickSwitch() {
    Post([this] { ClickSwitch(); });
}
void Window::PostChange() {
    Post([this] { ClickChange(); });
}
void Window::AfterCycle(int n, std::function<void()> message) { script_[n].push_back(std::move(message)); }
void Window::When(const std::string& entry, std::function<void()> message) {
    triggers_.emplace_back(entry, std::move(message));
}

std::vector<std::string> UserView(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& e : log) {
        if (e == "pass" || e == "wait" || e == "draw") continue;
        const std::string_view v(e);
        if (v.starts_with("dev") && (v.ends_with(" queue") || v.ends_with(" start") || v.ends_with(" halt"))) continue;
        out.push_back(e);
    }
    return out;
}

void Window::Log(std::string entry) {
    for (auto it = triggers_.begin(); it != triggers_.end(); ++it)
        if (it->first == entry) {
            Post(std::move(it->second));
            triggers_.erase(it);
            break;
        }
    log.push_back(std::move(entry));
}

void Window::DeviceEvent(const std::string& what, int device) {
    if (what == "open") {
        openDevice = device;
        ++opens;
    }
    if (what == "close" && openDevice == device) openDevice = -1;
    Log("dev" + std::to_string(device) + " " + what);
}

void Window::ShowMeasuring(bool measuring) {
    caption = measuring ? "Off" : "On";
    Log("caption:" + caption);
}

void Window::SetStopRequest(bool value) {
    stop = value;
    Log(value ? "stop:set" : "stop:clear");
}

void Window::SetMeterShown(bool shown) {
    meterShown = shown;
    Log(shown ? "meter:shown" : "meter:hidden");
}

void Window::ShowOpenError() {
    ++dialogs;
    Log("dialog");
}

void Window::ShowMeasuringHint() {
    windowHint = MeasuringHintShown;
    Log("hint:" + windowHint);
}

void Window::DrawIdleMeter() {
    ++idleMeters;
    Log("idle meter");
}

void Window::RunMeasurementLoop() { RunLoop(); }

void Window::SetDeviceCaption(const std::string& text) {
    deviceCaption = text;
    Log("label:" + text);
}

// As the window binds the selector: clicks in its pass wait for the build.
void Window::ReselectString() {
    control::RunSelection(cap(), sw, *this, [this] { measure::SelectString(selection(), Tables(), *this, "."); });
}

void Window::SetReadoutText(const std::string& text) {
    readout = text;
    Log("readout:" + text);
}

void Window::StopMeasuring() { control::StopMeasuring(cap(), sw, *this); }

void Window::HideLamp() { Log("lamp:hidden"); }

void Window::RunPending() {
    while (!pending_.empty()) {
        std::function<void()> message = std::move(pending_.front());
        pending_.pop_front();
        ++messageDepth_;
        message();
        --messageDepth_;
    }
}

void Window::ProcessMessages() {
    if (loopDepth > 0 && messageDepth_ == 0) ++loopPasses;
    Log("pass");
    RunPending();
    doneWhenLastReturned_ = AnyDone();
}

bool Window::AnyDone() const {
    const auto done = [](const wavein::WAVEHDR& h) {
        return (h.dwFlags.load(std::memory_order_acquire) & wavein::WHDR_DONE) != 0;
    };
    return done(capture_->CaptureHeader1) || done(capture_->CaptureHeader2);
}

void Window::Runaway() {
    runaway = true;
    stop = true;  // not logged: the test has failed already
}

void Window::WaitForMessages(std::chrono::steady_clock::time_point deadline) {
    ++waits;
    Log("wait");
    // A buffer done when the last pass or wait returned is still done when the
    // loop looks (only the loop queues a buffer again), so waiting then is a
    // fault; one finished since is not.
    if (doneWhenLastReturned_) ++waitsWithBufferDone;
    if (++waitsSinceCycle_ > 2500) Runaway();
    if (pending_.empty()) {
        std::unique_lock<std::mutex> lock(wake_->mutex);
        // The guard against a hang: a wait this long has failed.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (deadline > guard) {
            lock.unlock();
            ADD_FAILURE() << "the wait's deadline lies beyond the hang guard";
            Runaway();
            return;
        }
        bool woken = true;
        if (waitUntil) {
            woken = wake_->cv.wait_until(lock, deadline, [this] { return waitUntil(); });
        } else if (blockingWait) {
            // Only the buffer-done hook or the deadline ends this wait.
            woken = wake_->cv.wait_until(lock, deadline, [this] { return wake_->signals > 0; });
        } else {
            const auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2));
            while (!AnyDone() && wake_->cv.wait_until(lock, until) != std::cv_status::timeout) {
            }
            woken = AnyDone() || std::chrono::steady_clock::now() < deadline;
        }
        wake_->signals = 0;
        if (!woken) ++deadlineWakes;
    }
    RunPending();
    doneWhenLastReturned_ = AnyDone();
}

void Window::DrawMeter() {
    waitsSinceCycle_ = 0;
    Cycle c;
    c.device = openDevice;
    c.bestStep = reading.BestStep;
    c.bestHarmonic = reading.BestHarmonic;
    c.first = cap().WorkBuffer[0];
    c.last = cap().WorkBuffer[format::BlockSamples - 1];
    c.openStreams = OpenStreams();
    c.caption = caption;
    c.readout = readout;
    if (context_.precise.reading.Valid) c.preciseCents = static_cast<double>(context_.precise.reading.Cents);
    cycles.push_back(c);
    Log("draw");
    const int n = static_cast<int>(cycles.size());
    if (n > cycleLimit) {
        Runaway();
        return;
    }
    if (everyCycle) everyCycle(n);
    if (auto it = script_.find(n); it != script_.end()) {
        for (auto& message : it->second) Post(std::move(message));
        script_.erase(it);
    }
}

}  // namespace switch_test
