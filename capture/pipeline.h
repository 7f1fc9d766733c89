// Between a backend's stream and the owner's buffers: mixes to mono and, when
// the device runs at another rate, converts to 22,050 Hz.
//
// A direct stream (22,050 Hz) is mixed and written into the buffers right in
// the audio callback. A converted stream is not: the resampler's internal
// queues may reallocate while it processes, so the callback only mixes into a
// lock-free ring and posts a semaphore, and a worker thread started at open
// runs the resampler and fills the buffers.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/backend.h"
#include "capture/block_filler.h"
#include "capture/spsc_ring.h"
#include "format/capture_format.h"

namespace resample {
template <typename Sample>
class Converter;
}

namespace wavein {

inline constexpr double CaptureRate = format::SampleRate;

class Pipeline final : public AudioSink {
public:
    Pipeline();
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Owner side, after the backend has opened and before the stream starts;
    // allocates everything the audio side will use.
    MMRESULT Configure(const StreamFormat& format);
    bool Converting() const noexcept { return resampler_ != nullptr; }

    BlockFiller& Filler() noexcept { return filler_; }
    // Owner side: waits for the worker to be idle, forgets audio not yet
    // converted and hands every queued buffer back. The stream may still be
    // running (its stop waits on the sound server): the filler is detached
    // first, so nothing it delivers reaches a buffer until Attach.
    void Reset();
    void Attach() noexcept { filler_.Attach(); }
    void Detach() noexcept { filler_.Detach(); }

    // AudioSink, on the stream's audio thread.
    void Deliver(const std::int16_t* frames, std::size_t frameCount) noexcept override;
    std::size_t Demand() const noexcept override;

    // Counters for tests and diagnostics.
    std::uint64_t RingOverruns() const noexcept { return overruns_.load(std::memory_order_relaxed); }

private:
    // Mixes up to MixChunk frames into mono (the mean of the channels).
    void Mix(const std::int16_t* frames, std::size_t frameCount, std::int16_t* mono) const noexcept;
    void WorkerLoop();
    void ConvertPending();  // worker, under workerMutex_

    static constexpr std::size_t MixChunk = 512;
    static constexpr std::size_t ConvertChunk = 1024;

    BlockFiller filler_;
    StreamFormat format_{};

    // Converting path only.
    std::unique_ptr<resample::Converter<std::int16_t>> resampler_;
    std::unique_ptr<SpscRing<std::int16_t>> ring_;
    std::vector<std::int16_t> convertIn_;
    std::vector<std::int16_t> convertOut_;
    sem_t wake_{};
    bool semaphoreReady_ = false;
    std::atomic<bool> quit_{false};
    std::mutex workerMutex_;  // worker vs. owner; the callback never takes it
    std::thread worker_;
    std::atomic<std::uint64_t> overruns_{0};
};

}  // namespace wavein
