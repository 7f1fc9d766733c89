// The real backend: the system's capture devices through PortAudio, in a
// helper process of our own (vadorir-capture). The helper lists the devices
// once, at its start; reading them afresh starts a fresh helper, which also
// sees servers started and environment changed since. A helper that does not
// answer a stream call within its bound, or that has brought no audio for
// the stall bound when the stream is stopped, is killed: its streams count as
// failed, and the next open starts a fresh one.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "capture/audio_service.h"
#include "capture/backend.h"
#include "capture/helper_process.h"
#include "capture/helper_protocol.h"
#include "capture/service_bounds.h"

namespace wavein {
namespace {

using Clock = std::chrono::steady_clock;
using capture_helper::Op;
using capture_helper::Reply;
using capture_helper::Request;

// How long a stream call waits for the helper: well short of the layer's own
// give-up (LostCall), so that the call always returns, also on a loaded
// machine, and no thread is left inside one. A close runs in one task with
// the stop before it: the two together stay short of it too.
std::chrono::milliseconds StartBound() { return std::max(LostCall() * 2 / 3, StreamGrace()); }
std::chrono::milliseconds StopBound() { return std::max(LostCall() / 2, StreamGrace()); }
std::chrono::milliseconds CloseBound() { return std::max(LostCall() / 4, StreamGrace() / 2); }

// An open waits for the helper this long at most; the owner itself ends the
// helper when its own wait (OpenTimeout) is over first.
std::chrono::milliseconds OpenBound() { return 2 * OpenTimeout(); }

bool SameDevice(const capture_helper::Device& a, const capture_helper::Device& b) {
    return a.result == b.result && a.hostApi == b.hostApi && a.index == b.index &&
           std::strncmp(a.name, b.name, capture_helper::NameBytes) == 0;
}

std::atomic<std::uint32_t> g_generations{0};

class HelperStream final : public Stream, HelperStreamSink {
public:
    HelperStream(std::shared_ptr<HelperProcess> helper, std::uint32_t slot, AudioSink& sink, int& openStreams)
        : helper_(std::move(helper)), slot_(slot), sink_(sink), openStreams_(openStreams) {
        ++openStreams_;
        helper_->Attach(slot_, this);
    }
    ~HelperStream() override {
        ExpectServiceThread("closing a stream");
        Stop();
        Reply reply{};
        helper_->Ask(Request{Op::Close, 0, slot_, 0}, &reply, sizeof reply, CloseBound());
        helper_->Attach(slot_, nullptr);
        --openStreams_;
    }
    HelperStream(const HelperStream&) = delete;
    HelperStream& operator=(const HelperStream&) = delete;

    MMRESULT Start() override {
        ExpectServiceThread("Start");
        if (accepting_.load() != 0) return MMSYSERR_NOERROR;
        std::uint32_t generation = g_generations.fetch_add(1) + 1;
        if (generation == 0) generation = g_generations.fetch_add(1) + 1;
        started_ = Clock::now();
        lastAudio_.store(started_.time_since_epoch().count());
        audioSeen_.store(false);
        accepting_.store(generation);
        Reply reply{};
        if (helper_->Ask(Request{Op::Start, 0, slot_, generation}, &reply, sizeof reply, StartBound()) !=
                static_cast<std::ptrdiff_t>(sizeof reply) ||
            reply.result != MMSYSERR_NOERROR) {
            failed_.store(true);
            return MMSYSERR_ERROR;
        }
        return MMSYSERR_NOERROR;
    }

    void Stop() override {
        ExpectServiceThread("Stop");
        if (accepting_.load() != 0 && !helper_->Gone()) {
            // A stream that has failed or stopped delivering is not asked:
            // its server is gone or holds it, and the helper goes with it.
            if (failed_.load() || Stalled()) {
                helper_->Kill();
            } else {
                Reply reply{};
                helper_->Ask(Request{Op::Stop, 0, slot_, 0}, &reply, sizeof reply, StopBound());
            }
        }
        accepting_.store(0, std::memory_order_seq_cst);
        // Nothing is delivered from here on: the reader is out of Frames.
        helper_->WaitOutReader();
    }

    bool Failed() const noexcept override { return failed_.load() || helper_->Gone(); }

private:
    void Frames(const std::int16_t* frames, std::size_t frameCount, std::uint32_t generation) noexcept override {
        if (generation != accepting_.load(std::memory_order_seq_cst)) return;
        lastAudio_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        audioSeen_.store(true, std::memory_order_relaxed);
        sink_.Deliver(frames, frameCount);
    }
    void Ended(std::optional<std::uint32_t> generation) noexcept override {
        if (!generation || *generation == accepting_.load()) failed_.store(true);
    }

    bool Stalled() const {
        const Clock::time_point last{Clock::duration(lastAudio_.load(std::memory_order_relaxed))};
        const auto bound = audioSeen_.load() ? capture::bounds_detail::Get(capture::bounds_detail::stall)
                                             : capture::bounds_detail::Get(capture::bounds_detail::firstBuffer);
        return Clock::now() - last >= bound;
    }

    std::shared_ptr<HelperProcess> helper_;
    std::uint32_t slot_;
    AudioSink& sink_;
    int& openStreams_;
    std::atomic<std::uint32_t> accepting_{0};  // the generation delivered; 0: none
    std::atomic<bool> failed_{false};
    std::atomic<Clock::rep> lastAudio_{0};
    std::atomic<bool> audioSeen_{false};
    Clock::time_point started_{};
};

class HelperBackend final : public Backend {
public:
    HelperBackend() {
        ExpectServiceThread("starting the recording helper");
        Restart();
    }
    ~HelperBackend() override { Release(); }
    HelperBackend(const HelperBackend&) = delete;
    HelperBackend& operator=(const HelperBackend&) = delete;

    UINT DeviceCount() override { return list_.count; }

    MMRESULT Caps(int device, WAVEINCAPSA& caps) override {
        const capture_helper::Device* d = Listed(device);
        if (d == nullptr) return MMSYSERR_BADDEVICEID;
        if (d->result != MMSYSERR_NOERROR) return d->result;
        FillCaps(caps, std::string_view(d->name, ::strnlen(d->name, capture_helper::NameBytes)), d->hostApi, d->index,
                 d->channels);
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(int device, AudioSink& sink, std::unique_ptr<Stream>& stream, StreamFormat& format) override {
        ExpectServiceThread("Open");
        if (Listed(device) == nullptr) return MMSYSERR_BADDEVICEID;
        if (!helper_ || helper_->Gone()) {
            // Killed or crashed since the list: a fresh helper, if no stream
            // of the old one is still to be closed, and only for the device
            // the owner means.
            if (openStreams_ > 0) return MMSYSERR_NODRIVER;
            const capture_helper::Device meant = *Listed(device);
            Restart();
            const capture_helper::Device* now = Listed(device);
            if (!helper_ || now == nullptr || !SameDevice(meant, *now)) return MMSYSERR_BADDEVICEID;
        }
        Reply reply{};
        if (helper_->Ask(Request{Op::Open, device, 0, 0}, &reply, sizeof reply, OpenBound()) !=
            static_cast<std::ptrdiff_t>(sizeof reply))
            return MMSYSERR_ERROR;
        if (reply.result != MMSYSERR_NOERROR) return reply.result;
        stream = std::make_unique<HelperStream>(helper_, reply.slot, sink, openStreams_);
        format.sampleRate = reply.sampleRate;
        format.channels = reply.channels;
        return MMSYSERR_NOERROR;
    }

    void Refresh() override {
        ExpectServiceThread("Refresh");
        // The helper's streams keep it; its list stays until they are closed.
        if (openStreams_ > 0) return;
        Restart();
    }

    void Release() override {
        ExpectServiceThread("Release");
        helper_.reset();
        list_ = {};
    }

private:
    const capture_helper::Device* Listed(int device) const {
        if (device == -1) return &list_.mapper;
        if (device < 0 || static_cast<UINT>(device) >= list_.count) return nullptr;
        return &list_.devices[device];
    }

    // A fresh helper and its list. The list is waited for as long as the
    // helper takes (a stopped server holds it); the owner's bounds, and the
    // exit, end the helper should they run out first.
    void Restart() {
        helper_.reset();
        list_ = {};
        list_.mapper.result = MMSYSERR_NODRIVER;
        helper_ = HelperProcess::Start();
        if (!helper_) return;
        capture_helper::DeviceList list{};
        const std::ptrdiff_t n = helper_->Ask(Request{Op::List, 0, 0, 0}, &list, sizeof list, std::nullopt);
        if (n < static_cast<std::ptrdiff_t>(capture_helper::DeviceListBytes(0)) ||
            list.count > capture_helper::MaxDevices ||
            n != static_cast<std::ptrdiff_t>(capture_helper::DeviceListBytes(list.count)))
            return;
        list_ = list;
    }

    std::shared_ptr<HelperProcess> helper_;
    capture_helper::DeviceList list_{};
    int openStreams_ = 0;
};

}  // namespace

std::shared_ptr<Backend> MakeHelperBackend() { return std::make_shared<HelperBackend>(); }

}  // namespace wavein
