/*
 * Spreads numbered items over helper threads and the calling thread. Run publishes the work under
 * lock_ with a raised generation_, wakes or starts helpers, then takes items itself through Drain,
 * as the helpers do from Serve. Pieces are claimed through the atomic next_, and busy_ holds Run
 * back until the last helper is through.
 */
#include "tools/scan/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "measure/fpu.h"

namespace scan {

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkerPool::WorkerPool(unsigned jobs) : jobs_(std::max(1u, jobs)) { helpers_.reserve(jobs_ - 1); }

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    helpers_.clear();
}

void WorkerPool::Grow(std::size_t wanted) {
    // Called with a run published: a new helper joins it at once, as the
    // generation it last saw (none) is not the current one.
    wanted = std::min<std::size_t>(wanted, jobs_ - 1);
    while (!exhausted_ && helpers_.size() < wanted) {
        {
            const std::lock_guard hold(lock_);
            // Counted before the thread exists, so that its decrement in Serve can't come first;
            // the handler below takes it back, or Run would wait forever.
            ++busy_;
        }
        try {
            helpers_.emplace_back([this] { Serve(); });
        } catch (...) {
            // No more threads: those running and the caller do it all.
            const std::lock_guard hold(lock_);
            --busy_;
            exhausted_ = true;
        }
    }
}

void WorkerPool::Serve() {
    measure::SetMeasurementPrecision();
    std::uint64_t seen = 0;
    for (;;) {
        std::size_t threads = 0;
        {
            std::unique_lock hold(lock_);
            wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            // Remembered so that the helper, back at the wait, sleeps until the next run instead
            // of joining this one twice.
            seen = generation_;
            threads = threads_;
        }
        Drain(threads);
        const std::lock_guard hold(lock_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void WorkerPool::Drain(std::size_t threads) noexcept {
    const std::size_t count = count_;
    std::size_t first = next_.load(std::memory_order_relaxed);
    for (;;) {
        // Large pieces while much is left, single items at the end, so that
        // the threads run out of work together.
        if (first >= count) return;
        // With 100 items and 4 threads the pieces start at 100 / 8 = 12, then 88 / 8 = 11; below
        // 16 left each is a single item.
        const std::size_t take = std::max<std::size_t>(1, (count - first) / (2 * threads));
        // A failed exchange loads the current next_ into first, so the piece is sized anew.
        if (!next_.compare_exchange_weak(first, first + take, std::memory_order_relaxed)) continue;
        try {
            for (std::size_t i = first; i < first + take; ++i) (*work_)(i);
        } catch (...) {
            // Leaves nothing more to claim; pieces already taken by other threads still run on.
            next_.store(count, std::memory_order_relaxed);
            const std::lock_guard hold(lock_);
            if (!failure_) failure_ = std::current_exception();
            return;
        }
        first = next_.load(std::memory_order_relaxed);
    }
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    const std::size_t wanted = std::min<std::size_t>(count - 1, jobs_ - 1);
    if (wanted == 0 || (helpers_.empty() && exhausted_)) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    const std::size_t threads = std::max(helpers_.size(), wanted) + 1;
    {
        const std::lock_guard hold(lock_);
        work_ = &work;
        count_ = count;
        threads_ = threads;
        next_.store(0, std::memory_order_relaxed);
        failure_ = nullptr;
        busy_ = helpers_.size();
        ++generation_;
    }
    wake_.notify_all();
    // The helpers a first run needs start while those before them work.
    Grow(wanted);
    Drain(threads);
    std::exception_ptr failure;
    {
        std::unique_lock hold(lock_);
        // work_ points at the caller's function, so no helper may still be in Drain when Run
        // returns.
        done_.wait(hold, [&] { return busy_ == 0; });
        work_ = nullptr;
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::Run(const PoolWork& first, std::size_t count, const std::function<void(std::size_t)>& work) {
    if (first.count == 0) return Run(count, work);
    // With first.count 3 and count 5, items 0 to 2 go to first and 3 to 7 become 0 to 4 of work.
    Run(first.count + count, [&](std::size_t i) { i < first.count ? first.work(i) : work(i - first.count); });
}

}  // namespace scan
