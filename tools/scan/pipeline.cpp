#include "tools/scan/pipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "measure/fpu.h"

namespace scan {

namespace {

// One thread that runs one task at a time beside the caller's, or the
// caller's own thread when the system gives none.
class Companion {
public:
    Companion() {
        try {
            thread_ = std::jthread([this] { Serve(); });
        } catch (const std::system_error&) {
        }
    }
    ~Companion() {
        {
            const std::lock_guard hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    Companion(const Companion&) = delete;
    Companion& operator=(const Companion&) = delete;

    void Start(std::function<void()> task) {
        if (!thread_.joinable()) {
            task();
            return;
        }
        {
            const std::lock_guard hold(lock_);
            task_ = std::move(task);
        }
        changed_.notify_all();
    }

    // Until the task started last has returned.
    void Wait() {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return !task_; });
    }

private:
    void Serve() {
        // Reading converts samples: with the same arithmetic as the caller's.
        measure::SetMeasurementPrecision();
        std::unique_lock hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stopping_ || task_; });
            if (!task_) return;  // stopping, and nothing left to do
            hold.unlock();
            task_();
            hold.lock();
            task_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool stopping_ = false;
    std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

void RunPipeline(const PipelineStages& stages) {
    bool more = stages.read(0);
    int slot = 0;
    bool waiting = false;  // the batch before the current one is yet to be written
    Companion companion;
    for (;;) {
        const int other = 1 - slot;
        // The batch before the current one leaves its slot, the next comes in.
        std::exception_ptr writeFailure;
        std::exception_ptr readFailure;
        bool next = false;
        const bool reading = more;
        companion.Start([&, reading, waiting] {
            try {
                if (waiting) stages.write(other);
            } catch (...) {
                writeFailure = std::current_exception();
                return;
            }
            try {
                if (reading) next = stages.read(other);
            } catch (...) {
                readFailure = std::current_exception();
            }
        });
        try {
            stages.measure(slot);
        } catch (...) {
            companion.Wait();
            throw;
        }
        companion.Wait();
        if (writeFailure) std::rethrow_exception(writeFailure);
        if (!reading || readFailure) {
            stages.write(slot);
            if (readFailure) std::rethrow_exception(readFailure);
            return;
        }
        more = next;
        waiting = true;
        slot = other;
    }
}

}  // namespace scan
