// The batches' way through reading, measuring and writing: in order, a slot
// read into only once its batch is written, and a failure of any stage raised
// on the caller after the batches before it have been written.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/scan/pipeline.h"

namespace {

struct PipelineCase {
    const char* name;
    int batches;                   // batches the file holds
    std::optional<int> readFails;  // the batch whose reading throws
    std::optional<int> measureFails;
    std::vector<int> written;  // the batches written, in order
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class Pipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, WritesTheBatchesInOrderUpToAFailure) {
    const PipelineCase& c = GetParam();
    std::mutex lock;
    std::vector<std::string> faults;
    const auto fault = [&](std::string what) {
        const std::lock_guard hold(lock);
        faults.push_back(std::move(what));
    };
    // What each slot holds: the batch read into it, whether that one has been
    // measured, finished and written.
    struct Slot {
        int batch = -1;
        bool measured = false;
        bool finished = false;
        bool written = true;
    } slots[scan::PipelineSlots];
    int read = 0;
    std::vector<int> written;

    bool prepared = false;

    scan::PipelineStages stages;
    stages.prepare = [&] { prepared = true; };
    stages.read = [&](int slot) {
        if (!slots[slot].written) fault("batch " + std::to_string(slots[slot].batch) + " read over before written");
        if (c.readFails == read) throw std::runtime_error("read");
        slots[slot] = {read++, false, false, false};
        return read < c.batches;
    };
    stages.measure = [&](int slot, int before, const std::function<void()>& ready) {
        if (before >= 0) {
            if (!slots[before].measured) fault("batch " + std::to_string(slots[before].batch) + " finished unmeasured");
            slots[before].finished = true;
            ready();
        }
        if (!prepared) fault("measured before prepared");
        if (slot < 0) return;
        if (slots[slot].measured) fault("batch " + std::to_string(slots[slot].batch) + " measured twice");
        if (c.measureFails == slots[slot].batch) throw std::runtime_error("measure");
        slots[slot].measured = true;
    };
    stages.write = [&](int slot) {
        if (!slots[slot].finished) fault("batch " + std::to_string(slots[slot].batch) + " written unfinished");
        slots[slot].written = true;
        written.push_back(slots[slot].batch);
    };

    std::string raised;
    try {
        scan::RunPipeline(stages);
    } catch (const std::runtime_error& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, c.readFails ? "read" : c.measureFails ? "measure" : "");
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Batches, Pipeline,
                         ::testing::Values(PipelineCase{"One", 1, {}, {}, {0}}, PipelineCase{"Two", 2, {}, {}, {0, 1}},
                                           PipelineCase{"Seven", 7, {}, {}, {0, 1, 2, 3, 4, 5, 6}},
                                           PipelineCase{"FirstReadFails", 7, 0, {}, {}},
                                           PipelineCase{"SecondReadFails", 7, 1, {}, {0}},
                                           PipelineCase{"FifthReadFails", 7, 4, {}, {0, 1, 2, 3}},
                                           PipelineCase{"FirstMeasureFails", 7, {}, 0, {}},
                                           PipelineCase{"FourthMeasureFails", 7, {}, 3, {0, 1, 2}},
                                           PipelineCase{"LastMeasureFails", 3, {}, 2, {0, 1}}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The next batch is read while the one before is still being finished: each
// pass holds back the finishing of the batch before until the next batch's
// reading has begun. A pipeline whose reading waits for that finishing (and
// its writing) never gets there, and the pass gives up after a bound.
TEST(PipelineOverlap, TheNextBatchIsReadWhileTheOneBeforeIsBeingFinished) {
    constexpr int Batches = 5;
    std::mutex lock;
    std::condition_variable changed;
    int readsBegun = 0;
    int pass = 0;
    std::vector<int> notReadAhead;  // the passes whose next batch was not being read

    scan::PipelineStages stages;
    stages.read = [&](int) {
        int begun = 0;
        {
            const std::lock_guard hold(lock);
            begun = ++readsBegun;
        }
        changed.notify_all();
        return begun < Batches;
    };
    stages.measure = [&](int slot, int before, const std::function<void()>& ready) {
        if (slot < 0) {
            ready();
            return;
        }
        const int current = pass++;
        if (before >= 0) {
            if (current + 1 < Batches) {
                std::unique_lock hold(lock);
                if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return readsBegun >= current + 2; }))
                    notReadAhead.push_back(current);
            }
            ready();
        }
    };
    int written = 0;
    stages.write = [&](int) { ++written; };

    scan::RunPipeline(stages);
    EXPECT_EQ(written, Batches);
    EXPECT_EQ(notReadAhead, std::vector<int>{});
}

}  // namespace
