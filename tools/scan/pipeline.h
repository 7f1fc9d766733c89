// A run of batches, each read, then measured, then finished and written,
// where the reading of the next batch and the finishing and writing of the one
// before go on beside the measuring of the current one: the measuring threads
// never wait for the file or for standard output, and what is written stays
// in the order read.
#pragma once

#include <functional>

namespace scan {

// Batches held at once: the one measured, the one before it (finished and
// written meanwhile) and the next (read meanwhile), so that the reading
// never waits for the finishing.
inline constexpr int PipelineSlots = 3;

// The stages, each given the slot (0 to PipelineSlots - 1) of the batch it
// works on. A slot is read into only after the batch it held before has been
// written, and once measured a batch needs no more of what was read into it.
struct PipelineStages {
    // When set, run on the caller's thread while the first batch is read.
    std::function<void()> prepare;
    // Fills the slot with the next batch; false when no batch follows it.
    std::function<bool(int slot)> read;
    // On the caller's thread: measures the batch in `slot` (-1 for none, when
    // the last has been measured) and finishes the one measured before it
    // (`before`, -1 for none), calling ready() as soon as that one may be
    // written.
    std::function<void(int slot, int before, const std::function<void()>& ready)> measure;
    std::function<void(int slot)> write;
};

// Runs the stages over every batch, reading and writing on one thread of its
// own (on the caller's when none can be had), and returns once the last batch
// is written. What a stage throws is raised here once the other thread has
// stopped: from reading, after the batches before have been written; from
// measuring or writing, at once.
void RunPipeline(const PipelineStages& stages);

}  // namespace scan
