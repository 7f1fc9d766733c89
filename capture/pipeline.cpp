#include "capture/pipeline.h"

#include <soxr.h>

#include <cerrno>
#include <cmath>

namespace wavein {

Pipeline::~Pipeline() {
    if (worker_.joinable()) {
        quit_.store(true, std::memory_order_release);
        sem_post(&wake_);
        worker_.join();
    }
    if (semaphoreReady_) sem_destroy(&wake_);
    if (resampler_ != nullptr) soxr_delete(resampler_);
}

MMRESULT Pipeline::Configure(const StreamFormat& format) {
    if (format.channels < 1 || !(format.sampleRate > 0)) return MMSYSERR_ERROR;
    format_ = format;
    if (format.sampleRate == CaptureRate) return MMSYSERR_NOERROR;

    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_io_spec_t ioNoDither = io;
    // Dither would make the delivered blocks differ from run to run.
    ioNoDither.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler_ = soxr_create(format.sampleRate, CaptureRate, 1, &error, &ioNoDither, &quality, &runtime);
    if (error != nullptr || resampler_ == nullptr) {
        resampler_ = nullptr;
        return MMSYSERR_ERROR;
    }
    // A second of audio: the worker may fall that far behind before the
    // callback starts dropping.
    ring_ = std::make_unique<SpscRing<std::int16_t>>(static_cast<std::size_t>(format.sampleRate));
    convertIn_.assign(ConvertChunk, 0);
    const double ratio = CaptureRate / format.sampleRate;
    convertOut_.assign(static_cast<std::size_t>(std::ceil(ConvertChunk * ratio)) + 64, 0);
    if (sem_init(&wake_, 0, 0) != 0) return MMSYSERR_NOMEM;
    semaphoreReady_ = true;
    worker_ = std::thread([this] { WorkerLoop(); });
    return MMSYSERR_NOERROR;
}

void Pipeline::Mix(const std::int16_t* frames, std::size_t frameCount,
                   std::int16_t* mono) const noexcept {
    const auto channels = static_cast<std::size_t>(format_.channels);
    for (std::size_t i = 0; i < frameCount; ++i) {
        std::int32_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += frames[i * channels + c];
        mono[i] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels));
    }
}

void Pipeline::Deliver(const std::int16_t* frames, std::size_t frameCount) noexcept {
    const auto channels = static_cast<std::size_t>(format_.channels);
    if (!Converting() && channels == 1) {
        filler_.Write(frames, frameCount);
        return;
    }
    std::int16_t mono[MixChunk];
    while (frameCount > 0) {
        const std::size_t n = std::min(frameCount, MixChunk);
        const std::int16_t* samples = frames;
        if (channels != 1) {
            Mix(frames, n, mono);
            samples = mono;
        }
        if (Converting()) {
            const std::size_t pushed = ring_->PushSome(samples, n);
            if (pushed < n) overruns_.fetch_add(n - pushed, std::memory_order_relaxed);
        } else {
            filler_.Write(samples, n);
        }
        frames += n * channels;
        frameCount -= n;
    }
    if (Converting()) sem_post(&wake_);
}

std::size_t Pipeline::Demand() const noexcept {
    const std::size_t room = filler_.Capacity();
    if (!Converting()) return room;
    const auto wanted = static_cast<std::size_t>(std::ceil(static_cast<double>(room) * format_.sampleRate / CaptureRate));
    const std::size_t waiting = ring_->Size();
    return wanted > waiting ? wanted - waiting : 0;
}

void Pipeline::WorkerLoop() {
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        if (quit_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(workerMutex_);
        ConvertPending();
    }
}

void Pipeline::ConvertPending() {
    std::size_t n = 0;
    while ((n = ring_->PopSome(convertIn_.data(), convertIn_.size())) > 0) {
        const std::int16_t* in = convertIn_.data();
        while (n > 0) {
            std::size_t used = 0;
            std::size_t made = 0;
            if (soxr_process(resampler_, in, n, &used, convertOut_.data(), convertOut_.size(), &made) != nullptr)
                return;
            filler_.Write(convertOut_.data(), made);
            in += used;
            n -= used;
            if (used == 0 && made == 0) break;
        }
    }
}

void Pipeline::Reset() {
    filler_.Detach();
    if (!Converting()) {
        filler_.ReturnAll();
        return;
    }
    std::lock_guard<std::mutex> lock(workerMutex_);
    std::int16_t discard[256];
    while (ring_->PopSome(discard, 256) > 0) {
    }
    soxr_clear(resampler_);
    filler_.ReturnAll();
}

}  // namespace wavein
