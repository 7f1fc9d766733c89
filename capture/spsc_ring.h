// Single-producer, single-consumer ring: the only thing the audio side and
// the owner share besides the headers. Wait-free on both sides, no
// allocation after construction.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace wavein {

template <typename T>
class SpscRing {
public:
    // Holds up to the next power of two >= minCapacity items.
    explicit SpscRing(std::size_t minCapacity) {
        std::size_t capacity = 1;
        while (capacity < minCapacity) capacity <<= 1;
        slots_ = std::make_unique<T[]>(capacity);
        mask_ = capacity - 1;
    }

    std::size_t Capacity() const noexcept { return mask_ + 1; }

    // Producer side.
    bool Push(const T& item) noexcept { return PushSome(&item, 1) == 1; }
    std::size_t PushSome(const T* items, std::size_t count) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, Capacity() - (tail - head));
        for (std::size_t i = 0; i < n; ++i) slots_[(tail + i) & mask_] = items[i];
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Consumer side.
    bool Pop(T& item) noexcept { return PopSome(&item, 1) == 1; }
    std::size_t PopSome(T* items, std::size_t count) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t n = std::min(count, tail - head);
        for (std::size_t i = 0; i < n; ++i) items[i] = slots_[(head + i) & mask_];
        head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Either side; a snapshot that may be stale by the time it is used.
    std::size_t Size() const noexcept {
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        return tail - head;
    }

private:
    std::unique_ptr<T[]> slots_;
    std::size_t mask_ = 0;
    // Apart, so that the two sides do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};  // written by the consumer
    alignas(64) std::atomic<std::size_t> tail_{0};  // written by the producer
};

}  // namespace wavein
