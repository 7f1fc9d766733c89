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

// One thread that runs one task at a time beside the caller's; when the
// system gives none, the caller runs the task itself as it waits for it.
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
        {
            const std::lock_guard hold(lock_);
            task_ = std::move(task);
        }
        changed_.notify_all();
    }

    // Until the task started last has returned.
    void Wait() {
        if (!thread_.joinable()) {
            if (task_) std::exchange(task_, nullptr)();
            return;
        }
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

// The batch before the current one, finished by the measuring threads and
// awaited by the writing one: ready, or given up when the measuring failed.
class Finished {
public:
    void Reset() {
        const std::lock_guard hold(lock_);
        ready_ = false;
    }
    void Set() {
        {
            const std::lock_guard hold(lock_);
            ready_ = true;
        }
        changed_.notify_all();
    }
    // True once ready, false once given up.
    bool Wait() {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return ready_ || abandoned_; });
        return ready_;
    }
    void Abandon() {
        {
            const std::lock_guard hold(lock_);
            abandoned_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool abandoned_ = false;
};

}  // namespace

void RunPipeline(const PipelineStages& stages) {
    Companion companion;
    bool more = false;
    {
        std::exception_ptr readFailure;
        companion.Start([&] {
            try {
                more = stages.read(0);
            } catch (...) {
                readFailure = std::current_exception();
            }
        });
        try {
            if (stages.prepare) stages.prepare();
        } catch (...) {
            companion.Wait();
            throw;
        }
        companion.Wait();
        if (readFailure) std::rethrow_exception(readFailure);
    }
    int slot = 0;
    int before = -1;  // the batch measured last, yet to be finished and written
    Finished finished;
    const std::function<void()> ready = [&finished] { finished.Set(); };
    for (;;) {
        // The next batch comes into the slot whose batch was written last.
        const int other = (slot + 1) % PipelineSlots;
        std::exception_ptr writeFailure;
        std::exception_ptr readFailure;
        bool next = false;
        const bool reading = more;
        finished.Reset();
        companion.Start([&, reading, before] {
            try {
                if (reading) next = stages.read(other);
            } catch (...) {
                readFailure = std::current_exception();
            }
            try {
                if (before >= 0) {
                    if (!finished.Wait()) return;
                    stages.write(before);
                }
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
        try {
            stages.measure(slot, before, ready);
        } catch (...) {
            finished.Abandon();
            companion.Wait();
            throw;
        }
        finished.Set();
        companion.Wait();
        if (writeFailure) std::rethrow_exception(writeFailure);
        if (!reading || readFailure) {
            // The current batch was the last to be read.
            stages.measure(-1, slot, [] {});
            stages.write(slot);
            if (readFailure) std::rethrow_exception(readFailure);
            return;
        }
        more = next;
        before = slot;
        slot = other;
    }
}

}  // namespace scan
