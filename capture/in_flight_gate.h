// Counts the calls that are in flight on the audio side, so that the owner,
// having withdrawn what those calls use (a flag, a hook), can wait until none
// that saw it is still running. Entering and leaving never block; only the
// owner's wait spins, for as long as a call takes.
#pragma once

#include <atomic>
#include <thread>

namespace wavein {

class InFlightGate {
public:
    // Held for the length of one call on the audio side. Whatever the call
    // reads to decide whether it may go on must be read after the pass is
    // taken, with sequentially consistent order.
    class Pass {
    public:
        explicit Pass(InFlightGate& gate) noexcept : gate_(gate) {
            gate_.calls_.fetch_add(1, std::memory_order_seq_cst);
        }
        ~Pass() { gate_.calls_.fetch_sub(1, std::memory_order_release); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        InFlightGate& gate_;
    };

    // Owner side, after it has withdrawn with a sequentially consistent store:
    // returns once every call that may have seen the old value has finished.
    void WaitOut() const noexcept {
        while (calls_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }

private:
    std::atomic<int> calls_{0};
};

}  // namespace wavein
