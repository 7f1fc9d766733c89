// A device that stops delivering while it is measured: a stream that fails
// (server gone, device unplugged, stream error) or one that just goes silent
// without a word. Either way measurement ends as a click on "Off" ends it, the
// lamp goes out, and a later "On" measures again. A quiet device is not one
// of them: it keeps delivering silence and keeps measuring.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "control/stream_watch.h"
#include "fake_window.h"
#include "tests/support/test_bounds.h"

namespace switch_test {
namespace {

using Log = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// For the cases that are about what ends measurement rather than when: a
// stall and a silent start are over at once. Far above the gaps between
// blocks that a busy machine makes, on a device that delivers as fast as its
// buffers are queued or in real time. AStallEndsMeasurementOnlyAfterTheBound
// and ADeviceThatNeverDeliversEndsAfterTheStartBound keep the real bounds.
constexpr capture::Bounds Short{.stall = 500ms, .firstBuffer = 1000ms};

// What the user sees after the last meter drawn.
Log AfterLastDraw(const Log& log) {
    const auto it = std::find(log.rbegin(), log.rend(), "draw");
    return UserView(Log(it.base(), log.end()));
}

long Count(const Log& log, const std::string& entry) { return std::count(log.begin(), log.end(), entry); }

// What "Off" shows, and then the lamp going out.
const Log LostEnding = {"stop:set", "caption:On", "dev0 close", "idle meter", "lamp:hidden"};

struct Loss {
    const char* name;
    double rate;
    int channels;
    // Frames into an open at which the device fails, or stops without a word.
    std::uint64_t failAt;
    bool fails;  // false: it just stops delivering
    bool blockingWait;
    std::size_t minCycles;
    std::size_t maxCycles;
};
void PrintTo(const Loss& p, std::ostream* os) { *os << p.name; }

wavein::SimDevice LosingDevice(const Loss& p) {
    wavein::SimDevice d = ToneDevice("Low E", 100, 0);
    d.nativeRate = p.rate;
    d.channels = p.channels;
    d.source = wavein::ToneSource(static_cast<double>(LowE()), 8000.0, p.rate);
    if (p.fails)
        d.failAfterFrames = p.failAt;
    else
        d.stopAfterFrames = p.failAt;
    return d;
}

class LostDevice : public testing::TestWithParam<Loss> {
    testsupport::BoundsForTest bounds_{Short};
};

TEST_P(LostDevice, EndsMeasurementAsOffDoesAndOnMeasuresAgain) {
    const Loss& p = GetParam();
    Devices devices;
    devices.list.push_back(LosingDevice(p));
    Window w(devices);
    w.blockingWait = p.blockingWait;

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::size_t before = w.cycles.size();
        w.log.clear();
        const auto began = Clock::now();
        w.ClickSwitch();  // returns only when measuring has ended
        const auto took = Clock::now() - began;

        EXPECT_FALSE(w.runaway);
        const std::size_t measured = w.cycles.size() - before;
        EXPECT_GE(measured, p.minCycles);
        EXPECT_LE(measured, p.maxCycles);
        for (std::size_t i = before; i < w.cycles.size(); ++i) {
            EXPECT_EQ(w.cycles[i].caption, "Off");
            EXPECT_EQ(w.cycles[i].bestHarmonic, 1);
            EXPECT_EQ(w.cycles[i].bestStep, 0);
        }
        EXPECT_EQ(AfterLastDraw(w.log), LostEnding);
        EXPECT_EQ(w.caption, "On");
        EXPECT_TRUE(w.stop);
        EXPECT_TRUE(w.meterShown);
        EXPECT_FALSE(w.cap().DeviceIsOpen);
        EXPECT_EQ(w.OpenStreams(), 0);
        EXPECT_EQ(w.loopDepth, 0);
        EXPECT_EQ(w.dialogs, 0);
        EXPECT_EQ(w.opens, run);
        // Generous: the stall bound and then some, not a speed figure.
        EXPECT_LT(took, control::StallTimeout() + 5s);
    }
}

constexpr std::uint64_t Blocks3 = 3 * 2048;

INSTANTIATE_TEST_SUITE_P(
    Switch, LostDevice,
    testing::Values(
        Loss{"StreamErrorMidBlock", 22050, 1, Blocks3 + 700, true, false, 3, 3},
        Loss{"StreamErrorAtABlockEnd", 22050, 1, Blocks3, true, false, 3, 3},
        // Noticed at the wait's deadline when nothing else wakes it.
        Loss{"StreamErrorWithBlockingWaits", 22050, 1, Blocks3 + 700, true, true, 3, 3},
        // Through the converter: it holds some audio back, so a block less may
        // come. And the stream reports its failure as soon as the device has
        // sent its last frames, while the converter's worker may still be on
        // them: on a busy machine only the first block, which the device had
        // to finish before it could send the rest, is sure to be measured.
        Loss{"ConvertedStreamErrorMidBlock", 48000, 2, wavein::FramesForBuffers(3, 48000) + 1500, true, false, 1, 3},
        Loss{"StopsDeliveringMidBlock", 22050, 1, Blocks3 + 700, false, false, 3, 3},
        Loss{"StopsDeliveringWithBlockingWaits", 22050, 1, Blocks3 + 700, false, true, 3, 3},
        Loss{"ConvertedStopsDelivering", 48000, 2, wavein::FramesForBuffers(3, 48000) + 1500, false, false, 2, 3}),
    [](const testing::TestParamInfo<Loss>& paramInfo) { return std::string(paramInfo.param.name); });

TEST(LostDevice, AStallEndsMeasurementOnlyAfterTheBound) {
    // The device goes silent for good after three blocks: the stop comes from
    // the bound, not from the first wait that finds no buffer. The program's
    // own bound, as the user gets it.
    Loss p{"", 22050, 1, Blocks3, false, true, 3, 3};
    Devices devices;
    devices.list.push_back(LosingDevice(p));
    devices.pace = wavein::SimPace::RealTime;
    Window w(devices);
    w.blockingWait = true;
    std::optional<Clock::time_point> lastBlock;
    w.everyCycle = [&](int) { lastBlock = Clock::now(); };
    w.ClickSwitch();
    const auto ended = Clock::now();

    ASSERT_EQ(w.cycles.size(), 3u);
    ASSERT_TRUE(lastBlock.has_value());
    // The last block was taken a moment before it was drawn.
    EXPECT_GE(ended - *lastBlock, capture::DefaultBounds.stall * 9 / 10);
    EXPECT_EQ(AfterLastDraw(w.log), LostEnding);
}

TEST(LostDevice, ADeviceThatNeverDeliversEndsAfterTheStartBound) {
    Loss p{"", 22050, 1, 0, false, true, 0, 0};
    Devices devices;
    devices.list.push_back(LosingDevice(p));
    devices.pace = wavein::SimPace::RealTime;
    Window w(devices);
    w.blockingWait = true;
    w.log.clear();
    const auto began = Clock::now();
    w.ClickSwitch();
    const auto took = Clock::now() - began;

    EXPECT_TRUE(w.cycles.empty());
    // A start is given longer than a gap between two buffers, not forever:
    // the program's own bound, as the user gets it.
    EXPECT_GE(took, capture::DefaultBounds.firstBuffer);
    EXPECT_LT(took, capture::DefaultBounds.firstBuffer + 5s);
    const Log seen = UserView(w.log);
    ASSERT_GE(seen.size(), LostEnding.size());
    EXPECT_EQ(Log(seen.end() - static_cast<long>(LostEnding.size()), seen.end()), LostEnding);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.dialogs, 0);
}

TEST(LostDevice, AQuietDeviceKeepsMeasuringPastTheBound) {
    testsupport::BoundsForTest bounds(Short);
    Devices devices;
    devices.list.push_back(ToneDevice("Quiet", 103, 0));  // silence, delivered in time
    devices.pace = wavein::SimPace::RealTime;
    Window w(devices);
    w.blockingWait = true;
    // Blocks of 2,048 samples that cover both bounds and a second more.
    const auto span = std::max(control::StallTimeout(), control::FirstBufferTimeout()) + 1s;
    const int blocks = static_cast<int>(std::chrono::duration<double>(span).count() * 22050.0 / 2048.0) + 1;
    w.AfterCycle(blocks, [&] { w.ClickSwitch(); });
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway);
    ASSERT_EQ(w.cycles.size(), static_cast<std::size_t>(blocks));
    for (const Cycle& c : w.cycles) {
        EXPECT_EQ(c.caption, "Off");
        EXPECT_EQ(c.bestStep, measure::NoSignalStep);
    }
    // Ended by the click on Off, as ever: one stop, and the lamp left alone.
    EXPECT_EQ(Count(w.log, "stop:set"), 1);
    EXPECT_EQ(Count(w.log, "lamp:hidden"), 0);
    EXPECT_EQ(w.deadlineWakes, 0);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
}

TEST(LostDevice, TheDeviceAChangeMovedToEndsMeasurementWhenItFails) {
    Devices devices;
    devices.list.push_back(ToneDevice("Low E", 100, LowE()));
    wavein::SimDevice failing = ToneDevice("High E", 101, 2 * LowE());
    failing.failAfterFrames = Blocks3 + 700;
    devices.list.push_back(failing);
    Window w(devices);
    w.ClickChange();                            // device 0
    w.AfterCycle(2, [&] { w.ClickChange(); });  // device 1, which fails after three blocks
    w.log.clear();
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway);
    ASSERT_EQ(w.cycles.size(), 5u);
    for (std::size_t i = 0; i < w.cycles.size(); ++i) {
        EXPECT_EQ(w.cycles[i].device, i < 2 ? 0 : 1);
        EXPECT_EQ(w.cycles[i].bestHarmonic, i < 2 ? 1 : 2);
        EXPECT_EQ(w.cycles[i].bestStep, 0);
    }
    EXPECT_EQ(AfterLastDraw(w.log), (Log{"stop:set", "caption:On", "dev1 close", "idle meter", "lamp:hidden"}));
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(w.loopDepth, 0);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.dialogs, 0);
}

TEST(LostDevice, AClickOnOnInTheEndingsPassIsIgnored) {
    // The ending is the switch's stop sequence, with its guard: an On that
    // arrives in its pass does not reopen the device that has just failed.
    Devices devices;
    wavein::SimDevice failing = ToneDevice("Low E", 100, LowE());
    failing.failAfterFrames = Blocks3 + 700;
    devices.list.push_back(failing);
    Window w(devices);
    w.AfterCycle(3, [&] { w.When("caption:On", [&] { w.ClickSwitch(); }); });
    w.ClickSwitch();

    EXPECT_EQ(w.opens, 1);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(AfterLastDraw(w.log), LostEnding);
}

}  // namespace
}  // namespace switch_test
