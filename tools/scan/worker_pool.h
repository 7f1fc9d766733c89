// Independent per-block work spread over threads that live for the whole run.
// Each block's arithmetic is the same on any thread; only the order in which
// blocks finish differs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scan {

// Processors this process may run on (at least 1).
unsigned AvailableProcessors();

// Work for the items [0, count) of a pass over the pool.
struct PoolWork {
    std::size_t count = 0;
    std::function<void(std::size_t)> work;
};

// A team of up to jobs - 1 helper threads beside the caller's, started as a
// run first needs them and kept until the pool goes: a batch costs a wakeup,
// not a thread. Every helper measures with the 64-bit significand, set once
// as it starts.
class WorkerPool {
public:
    explicit WorkerPool(unsigned jobs);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs work(i) once for every i in [0, count) on the helpers and the
    // caller's thread; returns when all have run. A failure on any of them
    // (out of memory, say) stops the others taking more and is raised again
    // here once all have stopped. With no thread to be had, the caller does
    // it all. One caller at a time.
    void Run(std::size_t count, const std::function<void(std::size_t)>& work);

    // One pass over first's items and then work's [0, count): the two share
    // the threads, so that neither waits for the other's last item.
    void Run(const PoolWork& first, std::size_t count, const std::function<void(std::size_t)>& work);

    // Helper threads started so far.
    std::size_t Helpers() const { return helpers_.size(); }

private:
    void Grow(std::size_t wanted);
    void Serve();
    void Drain(std::size_t threads) noexcept;

    const unsigned jobs_;
    bool exhausted_ = false;  // the system gave no more threads
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The current run, published under lock_ with a new generation.
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t count_ = 0;
    std::size_t threads_ = 1;
    std::uint64_t generation_ = 0;
    std::size_t busy_ = 0;  // helpers not yet through the current run
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::jthread> helpers_;  // last: joined first, while the rest still stands
};

}  // namespace scan
