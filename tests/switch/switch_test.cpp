// The On/Off switch, the Change button and the close query, driven the way the
// window drives them, with simulated devices behind the real wave-in layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_window.h"

namespace switch_test {
namespace {

using Log = std::vector<std::string>;
const std::string Hint = std::string("hint:") + MeasuringHintShown;

// The entries from the first `entry` on (empty when it never occurs).
Log From(const Log& log, const std::string& entry) {
    const auto it = std::find(log.begin(), log.end(), entry);
    return Log(it, log.end());
}

// The entries after the last `entry`.
Log AfterLast(const Log& log, const std::string& entry) {
    const auto it = std::find(log.rbegin(), log.rend(), entry);
    return Log(it.base(), log.end());
}

long Count(const Log& log, const std::string& entry) { return std::count(log.begin(), log.end(), entry); }

long CountPrefix(const Log& log, const std::string& prefix) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
}

// Every cycle in [first, last) was drawn while measuring on `device` with one
// stream open, and reported harmonic `harmonic` at step 0.
void ExpectMeasured(const Window& w, std::size_t first, std::size_t last, int device, int harmonic) {
    ASSERT_LE(last, w.cycles.size());
    for (std::size_t i = first; i < last; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const Cycle& c = w.cycles[i];
        EXPECT_EQ(c.caption, "Off");
        EXPECT_EQ(c.device, device);
        EXPECT_EQ(c.openStreams, 1);
        EXPECT_EQ(c.bestHarmonic, harmonic);
        EXPECT_EQ(c.bestStep, 0);
    }
}

TEST(Switch, OnWithAGoodDeviceMeasuresUntilOff) {
    Window w(Devices::Standard());  // the wave mapper: device 0, a low E
    w.AfterCycle(3, [&] { w.ClickSwitch(); });
    w.ClickSwitch();

    // The start, then the loop's hand-over of both buffers and the start of recording.
    const Log start(w.log.begin(),
                    w.log.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(w.log.size(), 10)));
    EXPECT_EQ(start, (Log{"stop:clear", "dev0 open", "meter:shown", "pass", "caption:Off", Hint, "pass", "dev0 queue",
                          "dev0 start", "dev0 queue"}));
    ASSERT_EQ(w.cycles.size(), 3u);
    ExpectMeasured(w, 0, 3, 0, 1);

    // Off arrives in the pass after the third cycle: the stop, the close, the
    // idle meter, and the loop returns without touching the device again.
    EXPECT_EQ(AfterLast(w.log, "draw"),
              (Log{"pass", "stop:set", "caption:On", "pass", "dev0 halt", "dev0 halt", "dev0 close", "idle meter"}));
    EXPECT_EQ(w.caption, "On");
    EXPECT_TRUE(w.stop);
    EXPECT_TRUE(w.meterShown);
    EXPECT_EQ(w.windowHint, MeasuringHintShown);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_FALSE(w.cap().DeviceIsOpen);
    EXPECT_EQ(w.loopDepth, 0);
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(w.dialogs, 0);
    EXPECT_FALSE(w.runaway);
}

TEST(Switch, FailedOpenShowsTheDialogOnceAndLeavesTheSwitchOn) {
    Window w(Devices::Standard());
    for (int i = 0; i < 3; ++i) w.ClickChange();  // mapper -> 0 -> 1 -> 2, the busy one
    ASSERT_EQ(w.cap().DeviceId, 2);
    w.log.clear();

    w.ClickSwitch();
    EXPECT_EQ(w.log, (Log{"stop:clear", "dev2 open failed", "meter:hidden", "dialog", "pass"}));
    EXPECT_EQ(w.dialogs, 1);
    EXPECT_FALSE(w.meterShown);
    EXPECT_EQ(w.caption, "On");
    EXPECT_TRUE(w.cycles.empty());
    EXPECT_EQ(w.maxLoopDepth, 0);
    EXPECT_EQ(w.cap().DeviceId, 2);
    EXPECT_EQ(w.windowHint, FormHint);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_FALSE(w.cap().DeviceIsOpen);

    // Change steps on without opening, and the meter stays hidden until an open succeeds.
    w.log.clear();
    w.ClickChange();
    EXPECT_EQ(UserView(w.log), Log{"label:" + w.CaptionOf(3)});
    EXPECT_FALSE(w.meterShown);

    w.AfterCycle(2, [&] { w.ClickSwitch(); });
    w.ClickSwitch();
    EXPECT_TRUE(w.meterShown);
    EXPECT_EQ(w.dialogs, 1);
    ASSERT_EQ(w.cycles.size(), 2u);
    for (const Cycle& c : w.cycles) {
        EXPECT_EQ(c.caption, "Off");
        EXPECT_EQ(c.device, 3);
        EXPECT_EQ(c.bestStep, measure::NoSignalStep);  // the quiet device
    }
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
}

TEST(Switch, ChangeWhileIdleOnlyStepsTheDeviceLabel) {
    Window w(Devices::Standard());
    for (const int id : {0, 1, 2, 3, -1}) {
        SCOPED_TRACE("device " + std::to_string(id));
        w.log.clear();
        w.ClickChange();
        EXPECT_EQ(w.log, Log{"label:" + w.CaptionOf(id)});
        EXPECT_EQ(w.cap().DeviceId, id);
        EXPECT_EQ(w.deviceCaption, w.CaptionOf(id));
    }
    EXPECT_EQ(w.opens, 0);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.caption, "On");
    EXPECT_TRUE(w.meterShown);
    EXPECT_EQ(w.dialogs, 0);
}

TEST(Switch, ChangeWhileMeasuringRestartsOnTheNextDevice) {
    Window w(Devices::Standard());
    w.ClickChange();  // device 0, a low E
    w.AfterCycle(2, [&] { w.ClickChange(); });
    w.AfterCycle(5, [&] { w.ClickSwitch(); });
    w.log.clear();
    w.ClickSwitch();

    ASSERT_EQ(w.cycles.size(), 5u);
    ExpectMeasured(w, 0, 2, 0, 1);
    ExpectMeasured(w, 2, 5, 1, 2);  // device 1 plays the E an octave up
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(w.cap().DeviceId, 1);
    EXPECT_EQ(w.deviceCaption, w.CaptionOf(1));
    EXPECT_EQ(From(UserView(w.log), "stop:set"),
              (Log{"stop:set", "caption:On", "dev0 close", "idle meter", "label:" + w.CaptionOf(1), "stop:clear",
                   "dev1 open", "meter:shown", "caption:Off", Hint,
                   // Off
                   "stop:set", "caption:On", "dev1 close", "idle meter"}));
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_FALSE(w.runaway);
}

struct FailingChange {
    const char* name;
    wavein::SimPace pace;
    // Arranges for a click on Change after the second cycle.
    std::function<void(Window&)> arrange;
};
void PrintTo(const FailingChange& p, std::ostream* os) { *os << p.name; }

class ChangeOntoADeviceThatFails : public testing::TestWithParam<FailingChange> {};

TEST_P(ChangeOntoADeviceThatFails, EndsMeasurement) {
    Devices devices = Devices::Standard();
    devices.pace = GetParam().pace;
    Window w(devices);
    w.ClickChange();
    w.ClickChange();  // device 1; the next one is busy
    w.cycleLimit = 200;
    GetParam().arrange(w);
    w.log.clear();
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway) << "the loop went on after the failed open";
    EXPECT_GE(w.cycles.size(), 2u);
    ExpectMeasured(w, 0, 2, 1, 2);
    const Log seen = From(UserView(w.log), "stop:set");
    const auto dialog = std::find(seen.begin(), seen.end(), "dialog");
    EXPECT_EQ(Log(seen.begin(), dialog == seen.end() ? dialog : dialog + 1),
              (Log{"stop:set", "caption:On", "dev1 close", "idle meter", "label:" + w.CaptionOf(2), "stop:clear",
                   "dev2 open failed", "meter:hidden", "dialog"}));
    // However the old loop is brought to its end, the user sees nothing more:
    // no meter drawn from the buffers the close handed back.
    if (dialog != seen.end())
        for (auto it = dialog + 1; it != seen.end(); ++it) {
            EXPECT_TRUE(it->starts_with("stop:")) << *it;
        }
    EXPECT_EQ(Count(From(w.log, "dialog"), "draw"), 0);
    EXPECT_EQ(w.dialogs, 1);
    EXPECT_FALSE(w.meterShown);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.cap().DeviceId, 2);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, ChangeOntoADeviceThatFails,
                         testing::Values(FailingChange{"InThePassAfterACycle", wavein::SimPace::AsFastAsQueued,
                                                       [](Window& w) { w.AfterCycle(2, [&w] { w.ClickChange(); }); }},
                                         // At the device's pace the loop is waiting for the next block.
                                         FailingChange{"WhileWaiting", wavein::SimPace::RealTime,
                                                       [](Window& w) {
                                                           w.AfterCycle(
                                                               2, [&w] { w.When("wait", [&w] { w.ClickChange(); }); });
                                                       }}),
                         [](const testing::TestParamInfo<FailingChange>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// Two good devices; the wave mapper stands for the second, so that the start
// and the positions the cycling visits are told apart by their signal.
Devices TwoDevices() {
    Devices d;
    d.list.push_back(ToneDevice("Low E", 100, LowE()));
    d.list.push_back(ToneDevice("High E", 101, 2 * LowE()));
    d.mapper = 1;
    return d;
}

struct ManyChanges {
    const char* name;
    bool onePerCycle;
    // Label changes the user sees: one per Change, except that Changes waiting
    // in the same pass land in the first one's stop sequence and are ignored.
    int steps;
};
void PrintTo(const ManyChanges& p, std::ostream* os) { *os << p.name; }

class ThousandChanges : public testing::TestWithParam<ManyChanges> {};

TEST_P(ThousandChanges, NeverNestAndEndOnThePredictedDevice) {
    const ManyChanges& p = GetParam();
    constexpr int Changes = 1000;
    Window w(TwoDevices());
    w.cycleLimit = Changes + 100;
    // The Changes are posted from the meter drawing, so they wait for the
    // loop's pass after that cycle.
    const int lastCycle = p.onePerCycle ? Changes + 3 : 4;
    w.everyCycle = [&](int n) {
        if (p.onePerCycle && n <= Changes) w.PostChange();
        if (!p.onePerCycle && n == 1)
            for (int i = 0; i < Changes; ++i) w.PostChange();
    };
    w.AfterCycle(lastCycle, [&] { w.ClickSwitch(); });
    w.ClickSwitch();

    // Positions: the mapper, device 0, device 1, the mapper, ...
    const std::int32_t positions[] = {-1, 0, 1};
    const std::int32_t expected = positions[p.steps % 3];
    EXPECT_FALSE(w.runaway);
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(CountPrefix(w.log, "label:"), p.steps);
    EXPECT_EQ(Count(w.log, "idle meter"), p.steps + 1);
    EXPECT_EQ(w.opens, p.steps + 1);
    EXPECT_EQ(w.cap().DeviceId, expected);
    EXPECT_EQ(w.deviceCaption, w.CaptionOf(expected));
    ASSERT_EQ(w.cycles.size(), static_cast<std::size_t>(lastCycle));
    // Still measuring on it, with one stream open, until the Off.
    const int device = w.DeviceIndexOf(expected);
    ExpectMeasured(w, w.cycles.size() - 2, w.cycles.size(), device, device == 0 ? 1 : 2);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, ThousandChanges,
                         testing::Values(ManyChanges{"OnePerCycle", true, 1000}, ManyChanges{"AllInOnePass", false, 1}),
                         [](const testing::TestParamInfo<ManyChanges>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

TEST(Switch, OffAndOnInOnePassRestartWithoutNesting) {
    Window w(Devices::Standard());
    // Off, and an On that waits behind it in the same pass of the loop.
    w.AfterCycle(2, [&] {
        w.ClickSwitch();
        w.PostClickSwitch();
    });
    w.AfterCycle(5, [&] { w.ClickSwitch(); });
    w.log.clear();
    w.ClickSwitch();

    ASSERT_EQ(w.cycles.size(), 5u);
    ExpectMeasured(w, 0, 5, 0, 1);
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(w.opens, 2);
    EXPECT_EQ(From(UserView(w.log), "stop:set"),
              (Log{"stop:set", "caption:On", "dev0 close", "idle meter", "stop:clear", "dev0 open", "meter:shown",
                   "caption:Off", Hint, "stop:set", "caption:On", "dev0 close", "idle meter"}));
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
}

TEST(Switch, ClosingWhileMeasuringClosesTheDeviceAndEndsTheLoop) {
    Window w(Devices::Standard());
    bool allowed = false;
    w.AfterCycle(2, [&] { allowed = w.CloseQuery(); });
    w.ClickSwitch();

    EXPECT_TRUE(allowed);
    EXPECT_EQ(w.cycles.size(), 2u);
    EXPECT_EQ(AfterLast(w.log, "draw"), (Log{"pass", "stop:set", "pass", "dev0 halt", "dev0 halt", "dev0 close"}));
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
    // Neither the switch nor the meter is touched.
    EXPECT_EQ(w.caption, "Off");
    EXPECT_EQ(w.idleMeters, 0);
}

struct IdleClose {
    const char* name;
    std::function<void(Window&)> before;
};
void PrintTo(const IdleClose& p, std::ostream* os) { *os << p.name; }

class ClosingWhileIdle : public testing::TestWithParam<IdleClose> {};

TEST_P(ClosingWhileIdle, MakesNoDeviceCall) {
    Window w(Devices::Standard());
    GetParam().before(w);
    ASSERT_EQ(w.OpenStreams(), 0);
    w.log.clear();

    EXPECT_TRUE(w.CloseQuery());
    EXPECT_EQ(UserView(w.log), Log{"stop:set"});
    EXPECT_EQ(CountPrefix(w.log, "dev"), 0);
    EXPECT_EQ(w.OpenStreams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, ClosingWhileIdle,
                         testing::Values(IdleClose{"NeverStarted", [](Window&) {}},
                                         IdleClose{"AfterOff",
                                                   [](Window& w) {
                                                       w.AfterCycle(1, [&w] { w.ClickSwitch(); });
                                                       w.ClickSwitch();
                                                   }},
                                         IdleClose{"AfterAFailedOpen",
                                                   [](Window& w) {
                                                       for (int i = 0; i < 3; ++i) w.ClickChange();
                                                       w.ClickSwitch();
                                                   }}),
                         [](const testing::TestParamInfo<IdleClose>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// A click that arrives in one of the passes inside the start or stop sequence.
struct LateClick {
    const char* name;
    std::function<void(Window&)> arrange;
};
void PrintTo(const LateClick& p, std::ostream* os) { *os << p.name; }

class ClickDuringASequence : public testing::TestWithParam<LateClick> {};

TEST_P(ClickDuringASequence, IsIgnored) {
    Window w(Devices::Standard());
    w.AfterCycle(3, [&] { w.ClickSwitch(); });
    GetParam().arrange(w);
    w.log.clear();
    w.ClickSwitch();

    EXPECT_EQ(w.opens, 1);
    EXPECT_EQ(w.maxLoopDepth, 1);
    ASSERT_EQ(w.cycles.size(), 3u);
    ExpectMeasured(w, 0, 3, 0, 1);
    EXPECT_EQ(Count(w.log, "stop:clear"), 1);
    EXPECT_EQ(Count(w.log, "stop:set"), 1);
    EXPECT_EQ(CountPrefix(w.log, "label:"), 0);
    EXPECT_EQ(w.cap().DeviceId, -1);
    EXPECT_EQ(w.caption, "On");
    EXPECT_TRUE(w.stop);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, ClickDuringASequence,
    testing::Values(
        // Waiting before the click on On: handled in the pass after the open.
        LateClick{"SwitchInThePassAfterTheOpen", [](Window& w) { w.PostClickSwitch(); }},
        LateClick{"ChangeInThePassAfterTheOpen", [](Window& w) { w.PostChange(); }},
        LateClick{"SwitchInThePassAfterTheCaption",
                  [](Window& w) { w.When("caption:Off", [&w] { w.ClickSwitch(); }); }},
        LateClick{"ChangeInThePassAfterTheCaption",
                  [](Window& w) { w.When("caption:Off", [&w] { w.ClickChange(); }); }},
        // Off sets the caption to On just before its pass: a click on On there.
        LateClick{"OnInTheStopPass", [](Window& w) { w.When("caption:On", [&w] { w.ClickSwitch(); }); }},
        LateClick{"ChangeInTheStopPass", [](Window& w) { w.When("caption:On", [&w] { w.ClickChange(); }); }}),
    [](const testing::TestParamInfo<LateClick>& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace switch_test
