// Where a block stands in the stream, for the precise reading, which follows
// the phase from one block to the next: it must read the blocks in the order
// they were recorded, each once, and start afresh after samples were lost.
// The loop does not always take them so: when both buffers are full it takes
// buffer 1 first, which may hold the newer block.
#pragma once

#include "capture/wavein.h"

namespace control {

class BlockOrder {
public:
    enum class Place {
        Next,      // follows the last block taken, or is the first
        Seen,      // taken already, or older than one taken
        AfterGap,  // samples were lost before it
    };

    // start: the stream position of the block's first sample (the layer's
    // `reserved`). A block placed Next or AfterGap is the last taken.
    Place Take(wavein::DWORD_PTR start) noexcept;
    // Whether a block starting there would be taken as the next.
    bool IsNext(wavein::DWORD_PTR start) const noexcept { return !started_ || start == next_; }
    // A new stream: the next block is the first.
    void Reset() noexcept { started_ = false; }

private:
    bool started_ = false;
    wavein::DWORD_PTR next_ = 0;  // where the block after the last taken starts
};

}  // namespace control
