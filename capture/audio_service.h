// The one thread that talks to the sound system. PortAudio is not
// thread-safe, and several of its calls can block for as long as a stalled
// sound server keeps them waiting (enumeration, open, start, abort, close,
// terminate). So every such call runs here, in the order it was asked for, and
// the owner's side only ever waits for an answer with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace wavein {

// A one-shot answer the service gives and the owner waits for.
class Completion {
public:
    void Set();
    // Never blocks.
    bool Done() const noexcept { return done_.load(std::memory_order_acquire); }
    // True when the answer came within `bound`.
    bool WaitFor(std::chrono::milliseconds bound) const;

private:
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
};

class AudioService {
public:
    // Started on first use; it lives until the process ends or Finish
    // has joined it, so that static destruction never meets it half-way.
    static AudioService& Get();

    // Queues a task behind those already queued; returns at once.
    void Post(std::function<void()> task);
    // Queues a task and waits up to `bound` for it to have run. The task must
    // stay valid if it runs after the bound (own what it touches).
    bool Call(std::function<void()> task, std::chrono::milliseconds bound);
    // Queues a stream call and waits up to `grace` for it, so that with a
    // server that answers it has taken effect on return. While a call is
    // still running past its grace, later ones do not wait at all: they would
    // only queue up behind the same stalled server.
    //
    // A stream call still running after `giveUp` is given up for good: the
    // thread inside it is left to it, `lost` runs (on a thread of the
    // service's own, without blocking), and a new thread takes over the
    // queue. When the call does return, its thread runs nothing more; the
    // task sees Abandoned() and must not touch the sound system again.
    void CallWithGrace(std::function<void()> task, std::chrono::milliseconds grace, std::chrono::milliseconds giveUp,
                       std::function<void()> lost);
    // On the service's side, inside a task: whether this thread was given up
    // on while the task ran (the queue has gone on without it).
    static bool Abandoned() noexcept;
    // How many threads have been given up on, over the process; each counts
    // once its call's `lost` has run.
    int AbandonedThreads() const noexcept;
    // Runs `last` behind everything queued and waits up to `bound`; when it has
    // run in time, the thread has ended and later tasks run on the caller's
    // thread. False when the sound system is still busy: the caller exits
    // without waiting for it.
    bool Finish(std::function<void()> last, std::chrono::milliseconds bound);

    // Whether the calling thread may talk to the sound system: the service's
    // thread that takes the queue now, or any thread once Finish has ended it.
    bool OnServiceThread() const noexcept;

    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;

private:
    AudioService();
    struct Impl;
    Impl* impl_;  // never freed: see Get
};

// Ends the process with a message when a call that must run on the service
// (every call into PortAudio) comes from another thread: PortAudio is not
// thread-safe, and such a call would race the service's own.
void ExpectServiceThread(const char* call) noexcept;

}  // namespace wavein
