// A simulated backend whose calls can be held, as a stalled sound server holds
// them (kill -STOP): a held call waits until it is let go. For the tests of
// what the tuner does while the sound system does not answer.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/backend.h"
#include "capture/sim_backend.h"

namespace capture_test {

class Hold {
public:
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = false;
        }
        cv_.notify_all();
    }
    // Where a held call waits.
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        cv_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    int Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    int waiting_ = 0;
};

struct Holds {
    Hold list;  // reading the devices
    Hold open;
    Hold start;
    Hold stop;  // a reset's or a close's stop
};

class HeldBackend final : public wavein::Backend {
public:
    explicit HeldBackend(std::vector<wavein::SimDevice> devices, wavein::SimPace pace = wavein::SimPace::AsFastAsQueued)
        : pace_(pace), sim_(std::make_shared<wavein::SimBackend>(std::move(devices), pace)) {}

    // The devices the next re-read finds, as if plugged in meanwhile.
    void SetNextDevices(std::vector<wavein::SimDevice> devices) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::make_shared<wavein::SimBackend>(std::move(devices), pace_);
    }
    // The simulated devices of the last list read.
    std::shared_ptr<wavein::SimBackend> Sim() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sim_;
    }

    wavein::UINT DeviceCount() override {
        holds.list.Pass();
        return Sim()->DeviceCount();
    }
    wavein::MMRESULT Caps(int device, wavein::WAVEINCAPSA& caps) override { return Sim()->Caps(device, caps); }
    wavein::MMRESULT Open(int device, wavein::AudioSink& sink, std::unique_ptr<wavein::Stream>& stream,
                          wavein::StreamFormat& format) override {
        holds.open.Pass();
        std::unique_ptr<wavein::Stream> inner;
        const wavein::MMRESULT result = Sim()->Open(device, sink, inner, format);
        if (result == wavein::MMSYSERR_NOERROR) stream = std::make_unique<HeldStream>(std::move(inner), holds);
        return result;
    }
    void Refresh() override {
        holds.list.Pass();
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_) sim_ = std::move(next_);
    }

    Holds holds;

private:
    class HeldStream final : public wavein::Stream {
    public:
        HeldStream(std::unique_ptr<wavein::Stream> inner, Holds& holds) : inner_(std::move(inner)), holds_(holds) {}
        wavein::MMRESULT Start() override {
            holds_.start.Pass();
            return inner_->Start();
        }
        void Stop() override {
            holds_.stop.Pass();
            inner_->Stop();
        }
        void BufferQueued() override { inner_->BufferQueued(); }
        bool Failed() const noexcept override { return inner_->Failed(); }

    private:
        std::unique_ptr<wavein::Stream> inner_;
        Holds& holds_;
    };

    wavein::SimPace pace_;
    std::mutex mutex_;
    std::shared_ptr<wavein::SimBackend> sim_;
    std::shared_ptr<wavein::SimBackend> next_;
};

}  // namespace capture_test
