// Independent per-block work spread over threads. Each block's arithmetic is
// the same on any thread; only the order in which blocks finish differs.
#pragma once

#include <cstddef>
#include <functional>

namespace scan {

// Processors this process may run on (at least 1).
unsigned AvailableProcessors();

// Runs work(i) once for every i in [0, count), on up to `jobs` threads
// including the caller's; returns when all have run. Every thread measures
// with the 64-bit significand.
void ParallelFor(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work);

}  // namespace scan
