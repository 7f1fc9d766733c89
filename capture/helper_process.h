// The tuner's side of one running recording helper (vadorir-capture): the
// process, its two sockets and its output pipe, and the thread that takes
// what it sends. Asking waits with a bound; a helper that does not answer in
// time is killed, so that no call of ours is ever held by a stalled server
// for longer than that. Internal to the layer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/helper_protocol.h"
#include "capture/in_flight_gate.h"

namespace wavein {

// Takes one stream's audio, on the helper's reader thread; never blocks.
class HelperStreamSink {
public:
    virtual void Frames(const std::int16_t* frames, std::size_t frameCount, std::uint32_t generation) noexcept = 0;
    // The stream stopped on its own (generation of the start), or the helper
    // has gone (nullopt).
    virtual void Ended(std::optional<std::uint32_t> generation) noexcept = 0;

protected:
    ~HelperStreamSink() = default;
};

class HelperProcess {
public:
    // Starts a helper with the environment as it is now; null when there is
    // no helper program or it cannot be started.
    static std::shared_ptr<HelperProcess> Start();
    // Kills the helper and reaps it.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Sends a request and waits for the answer, up to `bound` (nullopt: until
    // the helper answers or is gone). The answer's size, or -1: no answer in
    // time, and the helper has been killed.
    std::ptrdiff_t Ask(const capture_helper::Request& request, void* answer, std::size_t size,
                       std::optional<std::chrono::milliseconds> bound);
    // From any thread; whoever waits on the helper returns.
    void Kill() noexcept;
    bool Gone() const noexcept { return gone_.load(); }

    // Who takes a stream's audio; null: nobody, and once that returns the
    // previous sink is neither running nor called again.
    void Attach(std::uint32_t slot, HelperStreamSink* sink) noexcept;
    // Returns once the reader is out of every sink call begun before it.
    void WaitOutReader() const noexcept { calls_.WaitOut(); }

private:
    HelperProcess() = default;
    void ReadLoop();
    void Dispatch(const char* message, std::size_t bytes) noexcept;
    void PassOn(const char* text, std::size_t bytes) noexcept;

    void Reap() noexcept;

    pid_t pid_ = -1;
    // Signals go through it: never to another process that got the pid
    // after the helper was reaped.
    int pidfd_ = -1;
    int control_ = -1, audio_ = -1, output_ = -1;
    bool verbose_ = false;
    bool passAll_ = false;  // reader thread only
    bool reaped_ = false;   // reader thread, then the destructor
    std::atomic<bool> gone_{false};
    std::atomic<HelperStreamSink*> sinks_[capture_helper::MaxStreams] = {};
    InFlightGate calls_;
    std::thread reader_;
};

// Kills every helper that runs, from any thread: a wait on one ends at once.
// For a wait the owner has given up on (an open past its bound, the exit).
void InterruptHelpers() noexcept;

// Where the helper program is: $VADORIR_CAPTURE_HELPER, else beside the
// running program, else in ../<libexec>/vadorir/ from it. Empty when none of
// them is there.
std::string HelperProgram();

// Whether the helper's output is shown (VADORIR_VERBOSE set and not "0").
bool HelperVerbose();

}  // namespace wavein
