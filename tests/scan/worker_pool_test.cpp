// The measuring threads: every item of a pass run once, on one team of threads
// kept for the pool's life, and the caller alone when the system gives none.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/scan/pipeline.h"
#include "tools/scan/worker_pool.h"

namespace {

// The threads of this process now, from /proc/self/status.
std::size_t ThreadsNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
    return 0;
}

// Over one pool, passes of many sizes, each after the one before: every item
// of every pass runs exactly once, on the items of both parts of a double pass too.
TEST(WorkerPool, EveryItemOfEveryPassRunsOnce) {
    for (const unsigned jobs : {1u, 2u, 4u, 16u}) {
        scan::WorkerPool pool(jobs);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{jobs - 1},
                                        std::size_t{jobs}, std::size_t{jobs + 1}, std::size_t{1000}, std::size_t{3}}) {
            std::vector<std::atomic<int>> ran(count);
            pool.Run(count, [&](std::size_t i) { ran[i].fetch_add(1, std::memory_order_relaxed); });
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(ran[i].load(), 1) << jobs << " jobs, " << count << " items: item " << i;

            std::vector<std::atomic<int>> first(count / 2 + 1);
            std::vector<std::atomic<int>> then(count);
            pool.Run(scan::PoolWork{first.size(), [&](std::size_t i) { first[i].fetch_add(1); }}, count,
                     [&](std::size_t i) { then[i].fetch_add(1); });
            for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i].load(), 1) << "first part, item " << i;
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(then[i].load(), 1) << "second part, item " << i;
        }
        EXPECT_LE(pool.Helpers(), jobs - 1);
    }
}

// Thousands of passes take no more threads than the pool's first, the same
// ones every time, and the pool leaves none behind.
TEST(WorkerPool, ManyPassesKeepOneTeam) {
    const std::size_t before = ThreadsNow();
    ASSERT_GT(before, 0u);
    constexpr unsigned Jobs = 4;
    std::set<pid_t> ids;  // the kernel's, never reused so soon
    std::size_t most = 0;
    {
        scan::WorkerPool pool(Jobs);
        std::mutex lock;
        for (int pass = 0; pass < 2000; ++pass) {
            pool.Run(16, [&](std::size_t i) {
                const std::lock_guard hold(lock);
                ids.insert(::gettid());
                if (i == 0 && pass % 100 == 0) most = std::max(most, ThreadsNow());
            });
        }
    }
    EXPECT_LE(most, before + Jobs - 1);
    EXPECT_LE(ids.size(), Jobs);
    EXPECT_EQ(ThreadsNow(), before);
}

// With no thread to be had (an address space too small for another stack),
// the caller measures every item, and the pipeline reads and writes on it.
TEST(WorkerPoolDeathTest, WithoutThreadsTheCallerDoesItAll) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto alone = [] {
        // Room for the heap this needs, none for an 8 MiB stack.
        std::ifstream status("/proc/self/status");
        std::string line;
        std::size_t kib = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kib = std::stoul(line.substr(7));
        const rlim_t limit = (kib + 4096) * 1024;
        const rlimit space{limit, limit};
        if (kib == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(3);
        try {
            std::thread probe([] {});
            probe.join();
            std::_Exit(4);  // the limit did not keep a thread from starting
        } catch (const std::system_error&) {
        }

        scan::WorkerPool pool(8);
        std::vector<int> ran(500);
        pool.Run(ran.size(), [&](std::size_t i) { ++ran[i]; });
        for (const int n : ran)
            if (n != 1) std::_Exit(5);
        if (pool.Helpers() != 0) std::_Exit(6);

        std::vector<int> order;
        int filled[2] = {-1, -1};
        int batches = 0;
        scan::PipelineStages stages;
        stages.read = [&](int slot) {
            filled[slot] = batches++;
            return batches < 5;
        };
        stages.measure = [](int, int, const std::function<void()>& ready) { ready(); };
        stages.write = [&](int slot) { order.push_back(filled[slot]); };
        scan::RunPipeline(stages);
        std::_Exit(order == std::vector<int>{0, 1, 2, 3, 4} ? 0 : 7);
    };
    EXPECT_EXIT(alone(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
