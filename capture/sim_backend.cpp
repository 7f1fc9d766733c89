/*
 * Stands in for real capture hardware: each stream opened here runs a thread that computes frames
 * from its device's source and hands them to the sink. Depending on the pace, that thread follows
 * the clock or the sink's demand. Device settings and per-device counters sit in one block owned
 * jointly by the backend and its streams, so a stream can outlive the backend. The counters are
 * atomic because stream threads raise them while other threads query the backend.
 */
#include "capture/sim_backend.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

namespace wavein {

// The arrays run parallel to devices, by index. The vector must not be resized once a stream
// exists, because streams keep references to its elements.
struct SimBackend::Shared {
    std::vector<SimDevice> devices;
    std::unique_ptr<std::atomic<std::uint64_t>[]> delivered;
    std::unique_ptr<std::atomic<int>[]> open;
};

namespace {

constexpr std::size_t ChunkAtCaptureRate = 256;

class SimStream final : public Stream {
public:
    SimStream(std::shared_ptr<SimBackend::Shared> shared, int device, AudioSink& sink, SimPace pace)
        : shared_(std::move(shared)),
          device_(shared_->devices[static_cast<std::size_t>(device)]),
          index_(static_cast<std::size_t>(device)),
          sink_(sink),
          pace_(pace) {
        // Scales the chunk so it lasts about 11.6 ms at any rate: 48,000 Hz gives 256 * 48000 /
        // 22050, rounded to 557 frames. The minimum of 1 keeps the real-time clock advancing.
        chunk_ = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::llround(ChunkAtCaptureRate * device_.nativeRate / format::SampleRate)));
        frames_.assign(chunk_ * static_cast<std::size_t>(device_.channels), 0);
        shared_->open[index_].fetch_add(1);
    }
    ~SimStream() override {
        Stop();
        shared_->open[index_].fetch_sub(1);
    }
    SimStream(const SimStream&) = delete;
    SimStream& operator=(const SimStream&) = delete;

    MMRESULT Start() override {
        // The thread stays joinable until Stop joins it, even after the source has run out, so a
        // repeated Start changes nothing.
        if (thread_.joinable()) return MMSYSERR_NOERROR;
        NoteFailure();  // a stream set to fail at frame 0
        stop_ = false;
        thread_ = std::thread([this] { pace_ == SimPace::RealTime ? RunRealTime() : RunOnDemand(); });
        return MMSYSERR_NOERROR;
    }

    // Sets the flag under the mutex so a thread about to sleep cannot miss the wake-up. After the
    // join no Deliver is running; calling this from inside Deliver would make the thread join
    // itself.
    void Stop() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool Failed() const noexcept override { return failed_.load(std::memory_order_acquire); }

    void BufferQueued() override {
        // Only the on-demand pace waits for buffers. A real-time device knows
        // nothing of them, and keeping this lock out of its path keeps the
        // hand-off between the two sides the only thing that orders them.
        if (pace_ != SimPace::AsFastAsQueued) return;
        { std::lock_guard<std::mutex> lock(mutex_); }
        // Having passed through the mutex, the worker is either already waiting and gets this
        // signal, or has yet to test its condition and sees the new demand.
        wake_.notify_all();
    }

private:
    // Frames left before the nearer limit, or SIZE_MAX without one. Stopping at 1000 and failing
    // at 600, position 512 leaves 88. If the stop comes first, the failing point is never reached.
    std::size_t Remaining() const {
        std::uint64_t limit = UINT64_MAX;
        if (device_.stopAfterFrames) limit = *device_.stopAfterFrames;
        if (device_.failAfterFrames) limit = std::min(limit, *device_.failAfterFrames);
        if (limit == UINT64_MAX) return SIZE_MAX;
        return position_ >= limit ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(limit - position_, SIZE_MAX));
    }

    // Past its failing point the stream reports the failure; nothing more comes.
    void NoteFailure() {
        if (device_.failAfterFrames && position_ >= *device_.failAfterFrames)
            failed_.store(true, std::memory_order_release);
    }

    // Runs without the mutex, so Stop can set its flag meanwhile. n must not exceed chunk_, the
    // size frames_ was allocated for. The count rises only after Deliver returns, and being
    // relaxed it orders no other data.
    void Produce(std::size_t n) {
        const auto channels = static_cast<std::size_t>(device_.channels);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                frames_[i * channels + c] =
                    device_.source ? device_.source(position_ + i, static_cast<int>(c)) : std::int16_t{0};
        sink_.Deliver(frames_.data(), n);
        position_ += n;
        shared_->delivered[index_].fetch_add(n, std::memory_order_relaxed);
        NoteFailure();
    }

    // Each deadline is computed from the total sent, not the last wake-up, so lateness does not
    // add up. At 44,100 Hz chunks are 512 frames: the first goes out at once, the fourth at 1536 /
    // 44100 s, about 34.8 ms.
    void RunRealTime() {
        const auto begin = std::chrono::steady_clock::now();
        std::uint64_t sent = 0;
        for (;;) {
            const std::size_t n = std::min(chunk_, Remaining());
            if (n > 0) Produce(n);
            sent += chunk_;  // a vanished device keeps its clock, silently
            const auto due = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(sent) / device_.nativeRate));
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
        }
    }

    void RunOnDemand() {
        for (;;) {
            std::size_t n = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Demand also grows while a converting worker drains, which
                // signals nothing: look again every few milliseconds.
                wake_.wait_for(lock, std::chrono::milliseconds(2),
                               [this] { return stop_ || (Remaining() > 0 && sink_.Demand() > 0); });
                if (stop_) return;
                // The wait may have timed out with nothing wanted; n is then 0 and the loop waits
                // again. Demand is called with mutex_ held, Deliver is not.
                n = std::min({chunk_, sink_.Demand(), Remaining()});
            }
            if (n > 0) Produce(n);
        }
    }

    std::shared_ptr<SimBackend::Shared> shared_;
    // Points into shared_, which must stay declared first: it is initialized before this and keeps
    // the element alive.
    const SimDevice& device_;
    std::size_t index_;
    AudioSink& sink_;
    SimPace pace_;
    std::size_t chunk_ = 0;
    std::vector<std::int16_t> frames_;
    std::uint64_t position_ = 0;  // frames since the open, across starts
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace

// The phase comes from the absolute frame number, so the wave runs on unbroken across chunks and
// restarts. The pitch is right only if sampleRate is the device's own rate, and amplitude must fit
// 16 bits.
SampleSource ToneSource(double hertz, double amplitude, double sampleRate) {
    return [=](std::uint64_t frame, int) {
        const double phase = 2.0 * std::numbers::pi * hertz * static_cast<double>(frame) / sampleRate;
        return static_cast<std::int16_t>(std::lround(amplitude * std::sin(phase)));
    };
}

// Copies of the returned function share one sample vector. Looping over 3 samples, frame 7 reads
// index 1; without looping, frames past the end are silent. The empty check also prevents a modulo
// by zero.
SampleSource VectorSource(std::vector<std::int16_t> samples, bool loop) {
    auto data = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
    return [data, loop](std::uint64_t frame, int) -> std::int16_t {
        if (data->empty()) return 0;
        if (loop) return (*data)[frame % data->size()];
        return frame < data->size() ? (*data)[frame] : std::int16_t{0};
    };
}

std::uint64_t FramesForBuffers(std::uint64_t buffers, double rate) {
    return static_cast<std::uint64_t>(
        std::llround(static_cast<double>(buffers) * format::BlockSamples * rate / format::SampleRate));
}

SimBackend::SimBackend(std::vector<SimDevice> devices, SimPace pace, int mapperDevice)
    : shared_(std::make_shared<Shared>()), pace_(pace), mapper_(mapperDevice) {
    shared_->devices = std::move(devices);
    const std::size_t count = shared_->devices.size();
    shared_->delivered = std::make_unique<std::atomic<std::uint64_t>[]>(count);
    shared_->open = std::make_unique<std::atomic<int>[]>(count);
    for (std::size_t i = 0; i < count; ++i) {
        shared_->delivered[i].store(0);
        shared_->open[i].store(0);
    }
}

UINT SimBackend::DeviceCount() { return static_cast<UINT>(shared_->devices.size()); }

// Maps -1 to the configured default device. An index out of range, the default's included, comes
// back as -1, which callers treat as no device.
int SimBackend::Resolve(int device) const {
    const int index = device == -1 ? mapper_ : device;
    if (index < 0 || static_cast<std::size_t>(index) >= shared_->devices.size()) return -1;
    return index;
}

MMRESULT SimBackend::Caps(int device, WAVEINCAPSA& caps) {
    const int index = Resolve(device);
    if (index < 0) return MMSYSERR_BADDEVICEID;
    const SimDevice& d = shared_->devices[static_cast<std::size_t>(index)];
    if (d.capsFail) return MMSYSERR_NODRIVER;
    FillCaps(caps, d.name, d.mid, d.pid, static_cast<WORD>(d.channels));
    return MMSYSERR_NOERROR;
}

MMRESULT SimBackend::Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) {
    const int index = Resolve(device);
    if (index < 0) return MMSYSERR_BADDEVICEID;
    const SimDevice& d = shared_->devices[static_cast<std::size_t>(index)];
    // Both failures return before format or stream is written, leaving the caller's values as they
    // were.
    if (d.openFails) return MMSYSERR_ALLOCATED;
    format.sampleRate = d.nativeRate;
    format.channels = d.channels;
    stream = std::make_unique<SimStream>(shared_, index, sink, pace_);
    return MMSYSERR_NOERROR;
}

// Totals every stream opened on the device since the backend was built, not just the current one.
std::uint64_t SimBackend::FramesDelivered(int device) const {
    const int index = Resolve(device);
    return index < 0 ? 0 : shared_->delivered[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

// Polls each millisecond. An unknown device counts as 0 frames, so waiting for more than that runs
// to the timeout.
bool SimBackend::WaitForFrames(int device, std::uint64_t frames, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (FramesDelivered(device) < frames) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int SimBackend::OpenStreams(int device) const {
    const int index = Resolve(device);
    return index < 0 ? 0 : shared_->open[static_cast<std::size_t>(index)].load();
}

}  // namespace wavein
