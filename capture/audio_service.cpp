#include "capture/audio_service.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace wavein {

void Completion::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
}

bool Completion::WaitFor(std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [this] { return done_.load(std::memory_order_acquire); });
}

namespace {

using Clock = std::chrono::steady_clock;

struct Task {
    std::function<void()> run;
    bool end = false;  // the end marker of Finish
    // A stream call that is given up after this; zero: never given up.
    std::chrono::milliseconds giveUp{0};
    std::function<void()> lost;
};

// One thread that takes the queue. A thread given up on keeps its record, so
// that the task it is stuck in can tell when it returns.
struct Worker {
    std::thread::id id;
    std::atomic<bool> abandoned{false};
    Completion ended;
};

thread_local Worker* t_worker = nullptr;

}  // namespace

struct AudioService::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::shared_ptr<Worker> worker;  // the one taking the queue now
    bool finished = false;           // ended: tasks run inline from now on
    // Calls of CallWithGrace that outlived their grace and are still running.
    std::atomic<int> lateCalls{0};
    std::atomic<int> abandoned{0};

    // The stream call the worker is in, for the watch; 0: none.
    std::uint64_t calls = 0;
    std::uint64_t running = 0;
    Clock::time_point giveUpAt;
    std::function<void()> lost;
    std::condition_variable watch;

    // With the mutex held.
    void StartWorker() {
        auto next = std::make_shared<Worker>();
        std::thread thread([this, next] { Run(next); });
        next->id = thread.get_id();
        worker = next;
        thread.detach();
    }

    void Run(const std::shared_ptr<Worker>& self) {
        t_worker = self.get();
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
                if (task.end) break;
                if (task.giveUp.count() > 0) {
                    running = ++calls;
                    giveUpAt = Clock::now() + task.giveUp;
                    lost = std::move(task.lost);
                    watch.notify_all();
                }
            }
            task.run();
            std::lock_guard<std::mutex> lock(mutex);
            // Given up on meanwhile: another thread has the queue now.
            if (self->abandoned.load()) return;
            if (task.giveUp.count() > 0) {
                running = 0;
                lost = nullptr;
            }
        }
        self->ended.Set();
    }

    // Gives up on a worker whose stream call has run past its bound.
    [[noreturn]] void Watch() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            watch.wait(lock, [this] { return running != 0; });
            const std::uint64_t call = running;
            if (watch.wait_until(lock, giveUpAt, [this, call] { return running != call; })) continue;
            running = 0;
            worker->abandoned.store(true);
            std::function<void()> onLost = std::move(lost);
            lost = nullptr;
            StartWorker();
            if (onLost) {
                lock.unlock();
                onLost();
                lock.lock();
            }
            // Counted once what follows from it has happened: whoever sees
            // the count also sees the stream marked lost.
            abandoned.fetch_add(1);
        }
    }
};

AudioService::AudioService() : impl_(new Impl) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->StartWorker();
    std::thread([impl = impl_] { impl->Watch(); }).detach();
}

AudioService& AudioService::Get() {
    // Deliberately leaked: a thread may still be inside a call that a
    // stalled server holds when the process exits.
    static AudioService* service = new AudioService;
    return *service;
}

void AudioService::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->finished) {
            impl_->tasks.push_back(Task{std::move(task), false, {}, nullptr});
            impl_->wake.notify_all();
            return;
        }
    }
    task();
}

bool AudioService::Call(std::function<void()> task, std::chrono::milliseconds bound) {
    auto done = std::make_shared<Completion>();
    Post([task = std::move(task), done] {
        task();
        done->Set();
    });
    return done->WaitFor(bound);
}

bool AudioService::Finish(std::function<void()> last, std::chrono::milliseconds bound) {
    const auto until = Clock::now() + bound;
    auto done = std::make_shared<Completion>();
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->finished) {
            last();
            return true;
        }
        impl_->tasks.push_back(Task{[last = std::move(last), done] {
                                        last();
                                        done->Set();
                                    },
                                    false,
                                    {},
                                    nullptr});
        Task end;
        end.end = true;
        impl_->tasks.push_back(std::move(end));
        impl_->wake.notify_all();
    }
    if (!done->WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()))) return false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        worker = impl_->worker;
    }
    // Only the end marker is left for it: over at once.
    if (!worker->ended.WaitFor(std::chrono::milliseconds(100))) return false;
    std::deque<Task> late;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->finished = true;
        late.swap(impl_->tasks);
    }
    // Posted while the thread was winding down: still in order.
    for (auto& task : late)
        if (task.run) task.run();
    return true;
}

bool AudioService::OnServiceThread() const noexcept {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->finished || (impl_->worker && std::this_thread::get_id() == impl_->worker->id);
}

bool AudioService::Abandoned() noexcept { return t_worker != nullptr && t_worker->abandoned.load(); }

int AudioService::AbandonedThreads() const noexcept { return impl_->abandoned.load(); }

void AudioService::CallWithGrace(std::function<void()> task, std::chrono::milliseconds grace,
                                 std::chrono::milliseconds giveUp, std::function<void()> lost) {
    Impl* impl = impl_;
    enum : int { Waiting, Done, Late };
    auto state = std::make_shared<std::atomic<int>>(Waiting);
    auto done = std::make_shared<Completion>();
    const bool wait = impl->lateCalls.load() == 0;
    Task call{[task = std::move(task), state, done, impl] {
                  task();
                  done->Set();
                  if (state->exchange(Done) == Late) impl->lateCalls.fetch_sub(1);
              },
              false, giveUp,
              [state, impl, lost = std::move(lost)] {
                  // It will not be waited for again.
                  if (state->exchange(Done) == Late) impl->lateCalls.fetch_sub(1);
                  if (lost) lost();
              }};
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->finished) {
            call.run();
            return;
        }
        impl->tasks.push_back(std::move(call));
        impl->wake.notify_all();
    }
    if (!wait || done->WaitFor(grace)) return;
    impl->lateCalls.fetch_add(1);
    int expected = Waiting;
    if (!state->compare_exchange_strong(expected, Late)) impl->lateCalls.fetch_sub(1);
}

void ExpectServiceThread(const char* call) noexcept {
    if (AudioService::Get().OnServiceThread()) return;
    std::fprintf(stderr, "vadorir: %s called off the sound service's thread\n", call);
    std::abort();
}

}  // namespace wavein
