#include "capture/audio_service.h"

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

struct AudioService::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::thread thread;
    std::thread::id id;
    bool finished = false;   // joined: tasks run inline from now on
    // Calls of CallWithGrace that outlived their grace and are still running.
    std::atomic<int> lateCalls{0};

    void Run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !tasks.empty(); });
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            if (!task) return;   // the end marker of Finish
            task();
        }
    }
};

AudioService::AudioService() : impl_(new Impl) {
    impl_->thread = std::thread([impl = impl_] { impl->Run(); });
    impl_->id = impl_->thread.get_id();
}

AudioService& AudioService::Get() {
    // Deliberately leaked: the thread may still be inside a call that a
    // stalled server holds when the process exits.
    static AudioService* service = new AudioService;
    return *service;
}

void AudioService::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (!impl_->finished) {
            impl_->tasks.push_back(std::move(task));
            impl_->wake.notify_one();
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
    auto done = std::make_shared<Completion>();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->finished) {
            last();
            return true;
        }
        impl_->tasks.push_back([last = std::move(last), done] {
            last();
            done->Set();
        });
        impl_->tasks.push_back(nullptr);
        impl_->wake.notify_one();
    }
    if (!done->WaitFor(bound)) return false;
    impl_->thread.join();
    std::deque<std::function<void()>> late;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->finished = true;
        late.swap(impl_->tasks);
    }
    // Posted while the thread was winding down: still in order.
    for (auto& task : late)
        if (task) task();
    return true;
}

bool AudioService::OnServiceThread() const noexcept {
    if (std::this_thread::get_id() == impl_->id) return true;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->finished;
}

void AudioService::CallWithGrace(std::function<void()> task, std::chrono::milliseconds grace) {
    Impl* impl = impl_;
    if (impl->lateCalls.load() > 0) {
        Post(std::move(task));
        return;
    }
    enum : int { Waiting, Done, Late };
    auto state = std::make_shared<std::atomic<int>>(Waiting);
    auto done = std::make_shared<Completion>();
    Post([task = std::move(task), state, done, impl] {
        task();
        done->Set();
        if (state->exchange(Done) == Late) impl->lateCalls.fetch_sub(1);
    });
    if (done->WaitFor(grace)) return;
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
