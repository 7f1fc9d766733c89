#include "tools/scan/batch_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tools/scan/block_time.h"
#include "tools/scan/output_streams.h"
#include "tools/scan/pipeline.h"

namespace scan {

namespace {

struct Batch {
    // Filled by the reading before it is read: left as allocated.
    std::unique_ptr<std::int16_t[]> samples =
        std::make_unique_for_overwrite<std::int16_t[]>(BatchBlocks * BlockSamples);
    std::size_t filled = 0;
    std::vector<ScanRow> rows;
    std::vector<std::string> lines;
};

}  // namespace

std::string LineOf(const ScanRow& row, const LineFormat& format) {
    std::string line = RowLine(row, format.Responses, format.Cents);
    return format.Time ? BlockStartText(row.Block) + "\t" + line : line;
}

std::optional<std::string> ScanInBatches(AudioFile& file, const SessionSettings& settings, WorkerPool& pool,
                                         const LineFormat& format, const std::function<void(const std::string&)>& put,
                                         std::int64_t& written) {
    Batch batches[PipelineSlots];
    std::int64_t blocksRead = 0;
    std::size_t nextBatch = FirstBatchBlocks;
    std::optional<std::string> failure;

    std::optional<ScanSession> session;

    PipelineStages stages;
    stages.prepare = [&] { session.emplace(settings, pool); };
    stages.read = [&](int slot) {
        Batch& batch = batches[slot];
        const std::span samples(batch.samples.get(), BatchBlocks * BlockSamples);
        batch.filled = 0;
        const std::size_t wanted = std::exchange(nextBatch, std::min(BatchBlocks, 2 * nextBatch));
        std::string why;
        const QuietLibraries quiet;
        while (batch.filled < wanted) {
            const auto next = file.ReadBlock(samples.subspan(batch.filled * BlockSamples).first<BlockSamples>(), why);
            if (next == AudioFile::Next::Block) {
                ++batch.filled;
                ++blocksRead;
                continue;
            }
            if (next == AudioFile::Next::Failed) failure = "block " + std::to_string(blocksRead) + ": " + why;
            return false;
        }
        return true;
    };
    stages.measure = [&](int slot, int before, const std::function<void()>& ready) {
        // The faces and lines of the batch before, then this batch's blocks.
        PoolWork finish;
        std::atomic<std::size_t> finished = 0;
        if (before >= 0) {
            Batch& done = batches[before];
            done.lines.resize(done.rows.size());
            finish.count = done.rows.size();
            finish.work = [&](std::size_t i) {
                ScanRow& row = done.rows[i];
                DrawRow(row);
                done.lines[i] = LineOf(row, format);
                if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == finish.count) ready();
            };
            if (finish.count == 0) ready();
        }
        if (slot < 0) {
            pool.Run(finish.count, finish.work);
            return;
        }
        Batch& batch = batches[slot];
        batch.rows =
            session->MeasureReadings(std::span(batch.samples.get(), batch.filled * BlockSamples), pool, finish);
    };
    stages.write = [&](int slot) {
        Batch& batch = batches[slot];
        for (const std::string& line : batch.lines) put(line);
        written += static_cast<std::int64_t>(batch.filled);
    };
    RunPipeline(stages);
    return failure;
}

std::optional<std::string> ScanAsItArrives(AudioFile& file, const SessionSettings& settings, WorkerPool& pool,
                                           const LineFormat& format, const std::function<void(const std::string&)>& put,
                                           std::int64_t& written) {
    ScanSession session(settings, pool);
    const auto samples = std::make_unique_for_overwrite<std::int16_t[]>(BatchBlocks * BlockSamples);
    std::int64_t blocksRead = 0;
    for (;;) {
        std::size_t filled = 0;
        bool ended = false;
        std::optional<std::string> failure;
        {
            std::string why;
            const QuietLibraries quiet;
            while (filled < BatchBlocks && (filled == 0 || file.BlockAtHand())) {
                const std::span block(samples.get() + filled * BlockSamples, BlockSamples);
                const auto next = file.ReadBlock(block.first<BlockSamples>(), why);
                if (next == AudioFile::Next::Block) {
                    ++filled;
                    ++blocksRead;
                    continue;
                }
                if (next == AudioFile::Next::Failed) failure = "block " + std::to_string(blocksRead) + ": " + why;
                ended = true;
                break;
            }
        }
        for (const ScanRow& row : session.MeasureBlocks(std::span(samples.get(), filled * BlockSamples), pool))
            put(LineOf(row, format));
        written += static_cast<std::int64_t>(filled);
        if (ended) return failure;
    }
}

}  // namespace scan
