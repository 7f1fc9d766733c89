// Clicks on the switch and on Change that arrive in the pass a string
// selection makes to paint "Please Wait...", before the new references are
// built: they wait until the selection has finished and then run as fresh
// clicks, so that measuring always uses the references of the note shown.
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

const std::string PleaseWait = "readout:Please Wait...";

std::string Readout(int note) { return measure::ReadoutText(Tables(), note, "."); }

// Position of the first `entry` in the log, or the log's size.
std::size_t IndexOf(const Log& log, const std::string& entry) {
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

long Count(const Log& log, const std::string& entry) { return std::count(log.begin(), log.end(), entry); }

// A string on the selector and the tone of its references' harmonic 1, step
// 0. That cell has an odd number of cycles per window, so its two references
// lie near quadrature and every block reads the same whatever its phase.
struct OpenString {
    const char* name;
    int item;
    std::int32_t note;
    long double hertz;
    std::int32_t harmonic;
};
void PrintTo(const OpenString& p, std::ostream* os) { *os << p.name; }

Devices PlayingTwice(long double hertz) {
    Devices d;
    d.list.push_back(ToneDevice("First", 100, hertz));
    d.list.push_back(ToneDevice("Second", 101, hertz));
    d.mapper = 1;  // the start is on device 1, a Change moves to device 0
    return d;
}

// Every cycle from `first` on was measured with the string's references and
// drawn while its readout was shown.
void ExpectMeasuredAs(const Window& w, std::size_t first, const OpenString& s) {
    ASSERT_LT(first, w.cycles.size());
    for (std::size_t i = first; i < w.cycles.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_EQ(w.cycles[i].readout, Readout(s.note));
        EXPECT_EQ(w.cycles[i].bestHarmonic, s.harmonic);
        EXPECT_EQ(w.cycles[i].bestStep, 0);
    }
}

class SwitchDuringPleaseWait : public testing::TestWithParam<OpenString> {};

TEST_P(SwitchDuringPleaseWait, StartsOnceTheNewReferencesAreBuilt) {
    const OpenString& s = GetParam();
    Window w(PlayingTwice(s.hertz));
    w.When(PleaseWait, [&] { w.ClickSwitch(); });
    w.AfterCycle(3, [&] { w.ClickSwitch(); });
    w.ClickString(s.item);
    // Nothing has started inside the selection.
    EXPECT_EQ(w.opens, 0);
    EXPECT_EQ(w.readout, Readout(s.note));
    w.Idle();

    EXPECT_FALSE(w.runaway);
    ASSERT_EQ(w.cycles.size(), 3u);
    ExpectMeasuredAs(w, 0, s);
    EXPECT_LT(IndexOf(w.log, "readout:" + Readout(s.note)), IndexOf(w.log, "stop:clear"));
    EXPECT_EQ(w.opens, 1);
    EXPECT_EQ(w.caption, "On");
    EXPECT_EQ(w.OpenStreams(), 0);
}

TEST_P(SwitchDuringPleaseWait, ChangeWhileMeasuringRestartsOnceTheReferencesAreBuilt) {
    const OpenString& s = GetParam();
    Window w(PlayingTwice(s.hertz));
    // Measuring the low E's references first, then the string is picked and
    // Change clicked while "Please Wait..." shows.
    w.AfterCycle(2, [&] {
        w.When(PleaseWait, [&] { w.ClickChange(); });
        w.ClickString(s.item);
    });
    w.AfterCycle(6, [&] { w.ClickSwitch(); });
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway);
    ASSERT_EQ(w.cycles.size(), 6u);
    ExpectMeasuredAs(w, 2, s);
    for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(w.cycles[i].device, 0);
    // The new string's readout first, then the Change: off, next device, on.
    const Log seen = UserView(w.log);
    const std::size_t built = IndexOf(seen, "readout:" + Readout(s.note));
    ASSERT_LT(built, seen.size());
    EXPECT_EQ(Log(seen.begin() + static_cast<long>(built) + 1, seen.begin() + static_cast<long>(built) + 6),
              (Log{"stop:set", "caption:On", "dev1 close", "idle meter", "label:" + w.CaptionOf(0)}));
    EXPECT_EQ(w.maxLoopDepth, 1);
    EXPECT_EQ(w.OpenStreams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Switch, SwitchDuringPleaseWait,
                         testing::Values(OpenString{"A", 1, 1, 54.99L, 1}, OpenString{"G", 3, 11, 98.00L, 1},
                                         OpenString{"B", 4, 3, 61.73L, 1}, OpenString{"HighE", 5, 8, 82.41L, 1}),
                         [](const testing::TestParamInfo<OpenString>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// An Off in the selection's pass still stops measuring, whoever selects.
struct OffInThePass {
    const char* name;
    bool automatic;  // the automatic choice switches to A; otherwise the user picks it
};
void PrintTo(const OffInThePass& p, std::ostream* os) { *os << p.name; }

class OffDuringPleaseWait : public testing::TestWithParam<OffInThePass> {};

TEST_P(OffDuringPleaseWait, StillStopsMeasuring) {
    Window w(PlayingTwice(110.0L));  // an A, while the low E is selected
    w.autoChecked = GetParam().automatic;
    if (GetParam().automatic) {
        w.When(PleaseWait, [&] { w.ClickSwitch(); });
    } else {
        w.AfterCycle(2, [&] {
            w.When(PleaseWait, [&] { w.ClickSwitch(); });
            w.ClickString(1);
        });
    }
    w.cycleLimit = 50;
    w.log.clear();
    w.ClickSwitch();

    EXPECT_FALSE(w.runaway) << "measuring went on after the Off";
    EXPECT_EQ(w.cycles.size(), GetParam().automatic ? 1u : 2u);
    // The selection finishes, then the Off runs as a click of its own.
    const Log seen = UserView(w.log);
    const std::size_t built = IndexOf(seen, "readout:" + Readout(1));
    ASSERT_LT(built, seen.size());
    EXPECT_EQ(Log(seen.begin() + static_cast<long>(built) + 1, seen.end()),
              (Log{"stop:set", "caption:On", "dev1 close", "idle meter"}));
    EXPECT_EQ(Count(w.log, "stop:set"), 1);
    EXPECT_EQ(w.caption, "On");
    EXPECT_FALSE(w.cap().DeviceIsOpen);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.loopDepth, 0);
    EXPECT_EQ(w.SelectorItemIndex(), 1);
}

INSTANTIATE_TEST_SUITE_P(Switch, OffDuringPleaseWait,
                         testing::Values(OffInThePass{"AutomaticChoice", true},
                                         OffInThePass{"UserPicksTheString", false}),
                         [](const testing::TestParamInfo<OffInThePass>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

TEST(SwitchDuringPleaseWait, ClosingTheWindowDropsAHeldOn) {
    Window w(PlayingTwice(110.0L));
    bool allowed = false;
    w.When(PleaseWait, [&] {
        w.ClickSwitch();
        allowed = w.CloseQuery();
    });
    w.ClickString(1);
    w.Idle();

    EXPECT_TRUE(allowed);
    EXPECT_EQ(w.opens, 0);
    EXPECT_EQ(w.OpenStreams(), 0);
    EXPECT_EQ(w.caption, "On");
}

}  // namespace
}  // namespace switch_test
