// The run over a file: its blocks read, measured and turned into lines a
// batch at a time, on the pool and a thread that reads and writes beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/scan/audio_file.h"
#include "tools/scan/scan_session.h"
#include "tools/scan/worker_pool.h"

namespace scan {

// Blocks read, measured and written at a time: enough to keep every thread
// busy, few enough that lines keep coming on a long file and that little is
// read ahead of what has been written.
inline constexpr std::size_t BatchBlocks = 512;
// The first batches are smaller, doubling up to BatchBlocks, so that the
// measuring starts after a short read and each read stays shorter than the
// measuring of the batch before.
inline constexpr std::size_t FirstBatchBlocks = 64;

struct LineFormat {
    bool Responses = false;
    bool Time = false;   // the block's start first
    bool Cents = false;  // the precise reading last
};

// Measures every block of the file in order, with a session of these settings
// started while the first batch is read, and hands each block's line to
// put, in order, on one thread at a time; `written` counts the blocks whose
// lines have been handed over. Returns what stopped the reading part way
// ("block 1500: the audio ends after ..."), after the lines of every block
// before; nothing at the file's end.
std::optional<std::string> ScanInBatches(AudioFile& file, const SessionSettings& settings, WorkerPool& pool,
                                         const LineFormat& format, const std::function<void(const std::string&)>& put,
                                         std::int64_t& written);

}  // namespace scan
