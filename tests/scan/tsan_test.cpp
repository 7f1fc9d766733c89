// The parallel run under ThreadSanitizer: blocks measured on many threads hand
// their rows back without a race, and give the rows of a one-thread run; a
// failure on one thread stops them all and reaches the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/batch_scan.h"
#include "tools/scan/block_time.h"
#include "tools/scan/scan_session.h"
#include "tools/scan/worker_pool.h"

namespace {

// Plucks of the six strings in turn with a pause after each, so the automatic
// choice switches and silence carries the peak's harmonic.
std::vector<std::int16_t> Strings() {
    constexpr double pi = std::numbers::pi;
    const double hz[] = {82.41, 110.0, 146.83, 196.0, 246.94, 329.63};
    std::vector<std::int16_t> samples;
    for (int round = 0; round < 2; ++round) {
        for (const double f : hz) {
            for (int i = 0; i < 22050; ++i) {
                const double t = i / 22050.0;
                double v = 0.0;
                for (int k = 1; k <= 4; ++k) v += std::sin(2 * pi * k * f * t) / k;
                samples.push_back(static_cast<std::int16_t>(std::lround(9000 * std::exp(-t) * v)));
            }
            samples.insert(samples.end(), 5000, 0);
        }
    }
    return samples;
}

TEST(ScanThreads, BatchesHandTheirRowsBackWithoutARace) {
    measure::SetMeasurementPrecision();
    const auto samples = Strings();
    const scan::SessionSettings settings{5, true, 7};
    const auto one = scan::ScanSamples(samples, settings, 1);
    ASSERT_GT(one.size(), 100u);
    scan::ScanSession session(settings);
    scan::WorkerPool pool(8);
    std::vector<scan::ScanRow> many;
    const std::size_t half = (one.size() / 2) * scan::BlockSamples;
    for (const auto part : {std::span(samples).first(half), std::span(samples).subspan(half)})
        for (const auto& row : session.MeasureBlocks(part, pool)) many.push_back(row);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t b = 0; b < one.size(); ++b)
        EXPECT_EQ(scan::RowLine(many[b], true), scan::RowLine(one[b], true)) << "block " << b;
}

// Blocks served from memory as a file would give them, failing at a block
// when asked to.
class MemoryFile final : public scan::AudioFile {
public:
    MemoryFile(const std::vector<std::int16_t>& samples, std::optional<std::size_t> failAt)
        : samples_(samples), failAt_(failAt) {}
    Next ReadBlock(std::span<std::int16_t, scan::BlockSamples> block, std::string& error) override {
        if (failAt_ && at_ == *failAt_ * scan::BlockSamples) {
            error = "cut short";
            return Next::Failed;
        }
        if (samples_.size() - at_ < scan::BlockSamples) return Next::End;
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), scan::BlockSamples, block.begin());
        at_ += scan::BlockSamples;
        return Next::Block;
    }
    std::optional<std::string> ConversionNote() const override { return std::nullopt; }

private:
    const std::vector<std::int16_t>& samples_;
    std::optional<std::size_t> failAt_;
    std::size_t at_ = 0;
};

// Several batches through the pipeline: the lines, handed over on the thread
// that writes while the next batch is measured, are those of one thread, up
// to where the reading stopped.
TEST(ScanThreads, PipelinedBatchesHandOverTheLinesOfOneThread) {
    measure::SetMeasurementPrecision();
    std::vector<std::int16_t> samples;
    while (samples.size() < 2 * scan::BatchBlocks * scan::BlockSamples + 5000) {
        const auto part = Strings();
        samples.insert(samples.end(), part.begin(), part.end());
    }
    const scan::SessionSettings settings{0, true, 7};
    std::vector<std::string> expected;
    for (const auto& row : scan::ScanSamples(samples, settings, 1))
        expected.push_back(scan::BlockStartText(row.Block) + "\t" + scan::RowLine(row, true));

    for (const unsigned jobs : {1u, 8u}) {
        for (const std::optional<std::size_t> failAt :
             {std::optional<std::size_t>{}, std::optional<std::size_t>{700}}) {
            MemoryFile file(samples, failAt);
            scan::WorkerPool pool(jobs);
            std::vector<std::string> lines;
            std::int64_t written = 0;
            const auto failure = scan::ScanInBatches(
                file, settings, pool, {true, true}, [&](const std::string& line) { lines.push_back(line); }, written);
            const std::size_t blocks = failAt.value_or(expected.size());
            EXPECT_EQ(failure, failAt ? std::optional<std::string>("block 700: cut short") : std::nullopt);
            EXPECT_EQ(written, static_cast<std::int64_t>(blocks));
            ASSERT_EQ(lines.size(), blocks) << jobs << " jobs";
            for (std::size_t b = 0; b < blocks; ++b) EXPECT_EQ(lines[b], expected[b]) << "block " << b;
        }
    }
}

// A block that fails on a helper thread (out of memory, say) reaches the
// caller as the exception, after every thread has stopped, instead of ending
// the program; the caller's own failure likewise. The same threads then take
// the next run.
TEST(ScanThreads, AFailureOnAnyThreadReachesTheCaller) {
    constexpr std::size_t Count = 4000;
    for (const unsigned jobs : {1u, 4u, 16u}) {
        scan::WorkerPool pool(jobs);
        for (const std::size_t failing : {std::size_t{0}, Count / 2, Count - 1}) {
            std::vector<std::atomic<int>> ran(Count);
            bool thrown = false;
            try {
                pool.Run(Count, [&](std::size_t i) {
                    ran[i].fetch_add(1, std::memory_order_relaxed);
                    if (i == failing) throw std::bad_alloc();
                });
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            EXPECT_TRUE(thrown) << jobs << " jobs, failing at " << failing;
            EXPECT_EQ(ran[failing].load(), 1);
            for (std::size_t i = 0; i < Count; ++i) ASSERT_LE(ran[i].load(), 1) << "item " << i << " ran twice";
        }
    }
}

}  // namespace
