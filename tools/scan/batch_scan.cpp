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
                std::string line = RowLine(row, format.Responses, format.Cents);
                done.lines[i] = format.Time ? BlockStartText(row.Block) + "\t" + line : std::move(line);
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

}  // namespace scan
