// A run of batches, each read, then measured, then written, where the reading
// of the next batch and the writing of the one before go on beside the
// measuring of the current one: the measuring threads never wait for the file
// or for standard output, and what is written stays in the order read.
#pragma once

#include <functional>

namespace scan {

// The stages, each given the slot (0 or 1) of the batch it works on: a slot
// is read into only after the batch it held before has been written.
struct PipelineStages {
    // Fills the slot with the next batch; false when no batch follows it.
    std::function<bool(int slot)> read;
    std::function<void(int slot)> measure;  // on the caller's thread
    std::function<void(int slot)> write;
};

// Runs the stages over every batch, reading and writing on one thread of its
// own (on the caller's when none can be had), and returns once the last batch
// is written. What a stage throws is raised here once the other thread has
// stopped: from reading, after the batches before have been written; from
// measuring or writing, at once.
void RunPipeline(const PipelineStages& stages);

}  // namespace scan
