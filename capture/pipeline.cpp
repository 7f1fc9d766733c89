#include "capture/pipeline.h"

#include <cerrno>
#include <cmath>
#include <span>
#include <string>

#include "resample/converter.h"

namespace wavein {

// Out of line: the converter is only declared in the header.
Pipeline::Pipeline() = default;

Pipeline::~Pipeline() {
    if (worker_.joinable()) {
        quit_.store(true, std::memory_order_release);
        sem_post(&wake_);
        worker_.join();
    }
    if (semaphoreReady_) sem_destroy(&wake_);
}

MMRESULT Pipeline::Configure(const StreamFormat& format) {
    if (format.channels < 1 || !(format.sampleRate > 0)) return MMSYSERR_ERROR;
    format_ = format;
    if (format.sampleRate == CaptureRate) return MMSYSERR_NOERROR;

    resample::Settings settings;
    settings.inputRate = format.sampleRate;
    settings.outputRate = CaptureRate;
    settings.threads = 1;
    // Dither would make the delivered blocks differ from run to run.
    settings.dither = false;
    std::string error;
    resampler_ = resample::Converter<std::int16_t>::Create(settings, error);
    if (resampler_ == nullptr) return MMSYSERR_ERROR;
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

void Pipeline::Mix(const std::int16_t* frames, std::size_t frameCount, std::int16_t* mono) const noexcept {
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
            if (pushed < n) {
                overruns_.fetch_add(n - pushed, std::memory_order_relaxed);
                filler_.Lost(n - pushed);
            }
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
    const auto wanted =
        static_cast<std::size_t>(std::ceil(static_cast<double>(room) * format_.sampleRate / CaptureRate));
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
            const resample::Step step = resampler_->Process(std::span(in, n), convertOut_);
            if (step.error != nullptr) return;
            filler_.Write(convertOut_.data(), step.made);
            in += step.used;
            n -= step.used;
            if (step.used == 0 && step.made == 0) break;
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
    resampler_->Clear();
    filler_.ReturnAll();
}

}  // namespace wavein
