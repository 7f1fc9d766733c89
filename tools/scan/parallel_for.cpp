#include "tools/scan/parallel_for.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "measure/fpu.h"

namespace scan {

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work) {
    // Blocks are taken a few at a time: small enough to even out a busy core,
    // large enough that the shared counter is rarely touched.
    constexpr std::size_t Batch = 8;
    const std::size_t threads = std::min<std::size_t>(std::max(1u, jobs), (count + Batch - 1) / Batch);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (;;) {
            const std::size_t first = next.fetch_add(Batch, std::memory_order_relaxed);
            if (first >= count) return;
            const std::size_t last = std::min(count, first + Batch);
            for (std::size_t i = first; i < last; ++i) work(i);
        }
    };
    if (threads <= 1) {
        drain();
        return;
    }
    // A failure on a helper (out of memory, say) stops the others taking more
    // and is raised again on the caller's thread once all have stopped.
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto guarded = [&] {
        try {
            drain();
        } catch (...) {
            next.store(count, std::memory_order_relaxed);
            const std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([&] {
                    measure::SetMeasurementPrecision();
                    guarded();
                });
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those running and this one do it all
            }
        }
        guarded();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace scan
