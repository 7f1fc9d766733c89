// The measurement loop on its own: how it starts and ends, which buffer it
// takes, and how it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_window.h"
#include "measure/precise_pitch.h"

namespace switch_test {
namespace {

using Log = std::vector<std::string>;

Log Without(const Log& log, const std::string& entry) {
    Log out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), [&](const std::string& e) { return e != entry; });
    return out;
}

Log Only(const Log& log, std::initializer_list<std::string> entries) {
    Log out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) != entries.end(); });
    return out;
}

bool Done(const wavein::WAVEHDR& h) { return (h.dwFlags.load() & wavein::WHDR_DONE) != 0; }

// One device, opened the way the switch opens it, with the loop then run directly.
Devices OneDevice(wavein::SimDevice device, wavein::SimPace pace = wavein::SimPace::AsFastAsQueued) {
    Devices d;
    d.list.push_back(std::move(device));
    d.pace = pace;
    return d;
}

void Open(Window& w) {
    control::OpenDevice(w.cap(), w);
    ASSERT_TRUE(w.cap().DeviceIsOpen);
    w.log.clear();
}

struct LoopEnd {
    const char* name;
    bool deviceDelivers;
    std::function<void(Window&)> arrange;
    std::size_t cycles;
    Log log;    // from the call on, without the waits
    int waits;  // -1: any number
};
void PrintTo(const LoopEnd& p, std::ostream* os) { *os << p.name; }

class LoopEnds : public testing::TestWithParam<LoopEnd> {};

TEST_P(LoopEnds, WhereTheStopIsSeen) {
    const LoopEnd& p = GetParam();
    wavein::SimDevice device = ToneDevice("Low E", 100, LowE());
    if (!p.deviceDelivers) device.stopAfterFrames = 0;
    Window w(OneDevice(device));
    Open(w);
    p.arrange(w);
    w.log.clear();
    w.RunLoop();

    EXPECT_EQ(w.cycles.size(), p.cycles);
    EXPECT_EQ(Without(w.log, "wait"), p.log);
    if (p.waits >= 0) {
        EXPECT_EQ(w.waits, p.waits);
    }
    EXPECT_FALSE(w.runaway);
    // The loop leaves the device open: closing is the switch's business.
    EXPECT_TRUE(w.cap().DeviceIsOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, LoopEnds,
    testing::Values(
        // Both buffers go to the device and recording starts; then the reset.
        LoopEnd{"StopAlreadySet", true, [](Window& w) { w.SetStopRequest(true); }, 0,
                Log{"dev0 queue", "dev0 start", "dev0 queue", "dev0 halt"}, 0},
        // A stop seen in the wait ends the loop at once, with no reset.
        LoopEnd{"StopWhileWaiting", false, [](Window& w) { w.Post([&w] { w.SetStopRequest(true); }); }, 0,
                Log{"dev0 queue", "dev0 start", "dev0 queue", "stop:set"}, 1},
        // A stop in the pass at the end of a cycle: the next stop test resets.
        LoopEnd{"StopAfterACycle", true, [](Window& w) { w.AfterCycle(1, [&w] { w.SetStopRequest(true); }); }, 1,
                Log{"dev0 queue", "dev0 start", "dev0 queue", "dev0 queue", "draw", "pass", "stop:set", "dev0 halt"},
                -1}),
    [](const testing::TestParamInfo<LoopEnd>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(Loop, StopAlreadySetStillHandsBothBuffersOver) {
    Window w(OneDevice(ToneDevice("Low E", 100, LowE())));
    Open(w);
    w.SetStopRequest(true);
    w.RunLoop();
    // The reset hands every queued buffer back with its done bit set; a buffer
    // never queued would still show only its preparation.
    EXPECT_TRUE(Done(w.cap().CaptureHeader1));
    EXPECT_TRUE(Done(w.cap().CaptureHeader2));
    EXPECT_EQ(w.cap().CaptureHeader1.dwFlags.load() & wavein::WHDR_INQUEUE, 0u);
    EXPECT_EQ(w.cap().CaptureHeader2.dwFlags.load() & wavein::WHDR_INQUEUE, 0u);
}

std::vector<std::int16_t> Tone(long double hertz, int from, int count) {
    std::vector<std::int16_t> out;
    for (int i = from; i < from + count; ++i)
        out.push_back(static_cast<std::int16_t>(
            std::lround(8000.0L * std::sin(2 * std::numbers::pi_v<long double> * hertz * i / 22050))));
    return out;
}

TEST(Loop, BothBuffersFilledTakesBufferOneFirst) {
    // Two blocks that measure differently and carry markers at both ends; the
    // device then goes silent for good, so buffer 1 is never refilled.
    std::vector<std::int16_t> blocks = Tone(LowE(), 0, 2048);
    const std::vector<std::int16_t> second = Tone(2 * LowE(), 2048, 2048);
    blocks.insert(blocks.end(), second.begin(), second.end());
    blocks[0] = 1111;
    blocks[2047] = 1112;
    blocks[2048] = -2221;
    blocks[4095] = -2222;
    wavein::SimDevice device = ToneDevice("Blocks", 100, 0);
    device.source = wavein::VectorSource(blocks);
    device.stopAfterFrames = 4096;
    // At the device's own pace the loop is waiting long before the first block
    // is in; the wait ends only when both are.
    Window w(OneDevice(device, wavein::SimPace::RealTime));
    w.waitUntil = [&w] { return Done(w.cap().CaptureHeader1) && Done(w.cap().CaptureHeader2); };
    Open(w);
    w.AfterCycle(2, [&w] { w.SetStopRequest(true); });
    w.RunLoop();

    ASSERT_EQ(w.cycles.size(), 2u);
    EXPECT_GE(w.waits, 1);
    EXPECT_EQ(w.cycles[0].first, 1111);
    EXPECT_EQ(w.cycles[0].last, 1112);
    EXPECT_EQ(w.cycles[0].bestHarmonic, 1);
    EXPECT_EQ(w.cycles[0].bestStep, 0);
    EXPECT_EQ(w.cycles[1].first, -2221);
    EXPECT_EQ(w.cycles[1].last, -2222);
    EXPECT_EQ(w.cycles[1].bestHarmonic, 2);
    EXPECT_EQ(w.cycles[1].bestStep, 0);
    // Buffer 2 was waiting already: the second cycle takes it without a wait.
    const Log between = Only(w.log, {"draw", "wait"});
    EXPECT_EQ(Log(std::find(between.begin(), between.end(), "draw"), between.end()), (Log{"draw", "draw"}));
}

// The precise reading follows the phase from block to block. When the loop
// falls so far behind that the stream loses samples, it starts afresh after
// the gap instead of reading the jump in phase as a change of pitch.
TEST(Loop, ThePreciseReadingStartsAfreshAfterLostSamples) {
    const double trueCents = 1200.0 * std::log2(static_cast<double>(LowE() / measure::NominalFrequency(0)));
    for (const bool fallBehind : {false, true}) {
        SCOPED_TRACE(fallBehind ? "the loop falls behind" : "the loop keeps up");
        Window w(OneDevice(ToneDevice("Low E", 100, LowE()), wavein::SimPace::RealTime));
        Open(w);
        // Two blocks' time and a half with the window busy: both buffers fill
        // and a block's worth of the stream is lost.
        if (fallBehind)
            w.everyCycle = [](int n) {
                if (n == 8) std::this_thread::sleep_for(std::chrono::milliseconds(420));
            };
        w.AfterCycle(24, [&w] { w.SetStopRequest(true); });
        w.RunLoop();
        ASSERT_GE(w.cycles.size(), 24u);
        int unread = 0;
        for (std::size_t i = 4; i < w.cycles.size(); ++i) {
            const std::optional<double> cents = w.cycles[i].preciseCents;
            if (!cents) {
                ++unread;
                continue;
            }
            EXPECT_NEAR(*cents, trueCents, 0.5) << "cycle " << i + 1;
        }
        // After the gap the reading takes its few blocks to come back.
        if (fallBehind) {
            EXPECT_GE(unread, 1);
            EXPECT_LE(unread, 3);
        } else {
            EXPECT_EQ(unread, 0);
        }
    }
}

// With both buffers full the loop takes buffer 1, though buffer 2 may hold
// the older block: at full speed buffer 1 is refilled at once and buffer 2
// keeps the second block for good. The precise reading still reads every
// block once, in the order recorded: from its third block on, a reading in
// every cycle, each where the string is.
TEST(Loop, ThePreciseReadingTakesTheBlocksInTheOrderRecorded) {
    const double trueCents = 1200.0 * std::log2(static_cast<double>(LowE() / measure::NominalFrequency(0)));
    Window w(OneDevice(ToneDevice("Low E", 100, LowE())));
    Open(w);
    w.AfterCycle(12, [&w] { w.SetStopRequest(true); });
    w.RunLoop();
    ASSERT_GE(w.cycles.size(), 12u);
    // The classic order: buffer 2 was taken once, at the start.
    EXPECT_TRUE(Done(w.cap().CaptureHeader2));
    for (std::size_t i = 2; i < w.cycles.size(); ++i) {
        const std::optional<double> cents = w.cycles[i].preciseCents;
        ASSERT_TRUE(cents) << "no reading in cycle " << i + 1;
        EXPECT_NEAR(*cents, trueCents, 0.5) << "cycle " << i + 1;
    }
}

TEST(Loop, WaitsOnlyWithTheBlockingPassAndPassesOncePerCycle) {
    Window w(OneDevice(ToneDevice("Low E", 100, LowE())));
    Open(w);
    constexpr int Cycles = 20;
    w.AfterCycle(Cycles, [&w] { w.SetStopRequest(true); });
    w.RunLoop();

    ASSERT_EQ(w.cycles.size(), static_cast<std::size_t>(Cycles));
    Log expected;
    for (int i = 0; i < Cycles; ++i) {
        expected.push_back("draw");
        expected.push_back("pass");
    }
    // Every non-blocking pass follows a drawn meter; none comes from the wait.
    EXPECT_EQ(Only(w.log, {"draw", "pass"}), expected);
    EXPECT_EQ(w.loopPasses, Cycles);
    // And the loop waits only when neither buffer is ready.
    EXPECT_EQ(w.waitsWithBufferDone, 0);
}

TEST(Loop, TheWaitWakesOnTheBufferDoneHook) {
    // Real-time pace, and waits that sleep until the hook fires: no time-out
    // ends them, so a loop that relied on one would trip the hang guard.
    Window w(OneDevice(ToneDevice("Low E", 100, LowE()), wavein::SimPace::RealTime));
    w.blockingWait = true;
    constexpr int Blocks = 6;
    w.AfterCycle(Blocks, [&w] { w.ClickSwitch(); });
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway);
    ASSERT_EQ(w.cycles.size(), static_cast<std::size_t>(Blocks));
    for (const Cycle& c : w.cycles) {
        EXPECT_EQ(c.bestHarmonic, 1);
        EXPECT_EQ(c.bestStep, 0);
    }
    EXPECT_GE(w.sim().FramesDelivered(0), wavein::FramesForBuffers(Blocks, 22050.0));
    EXPECT_GE(w.hookCalls(), static_cast<std::uint64_t>(Blocks));
    EXPECT_EQ(w.loopPasses, Blocks);
    // Each wait ends with a finished buffer: at most one for the buffer it
    // waits for and one left over from a buffer finished while computing.
    EXPECT_GE(w.waits, 1);
    EXPECT_LE(w.waits, 2 * Blocks + 1);
    EXPECT_EQ(w.deadlineWakes, 0);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.caption, "On");
}

}  // namespace
}  // namespace switch_test
