/*
 * Checks the text that names a capture device and the order in which the choice steps through
 * devices. The table-driven tests install simulated devices, call SetUpDeviceChoice once and then
 * CycleDevice, comparing the returned caption and, for the stepping cases, the DeviceId left in
 * the shared state. The last test builds a capability record by hand and passes it straight to
 * DeviceCaption, so it can place bytes that a device name would not bring there.
 */
#include "control/device_choice.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim_fixture.h"

namespace capture_test {
namespace {

using wavein::SimDevice;

SimDevice Device(std::string name, wavein::WORD mid, wavein::WORD pid) {
    SimDevice d;
    d.name = std::move(name);
    d.mid = mid;
    d.pid = pid;
    return d;
}

struct CycleCase {
    const char* label;
    std::vector<SimDevice> devices;
    // Index into devices of the one the "Auto" entry describes; with 1 in the "three" case, Auto
    // shows "1.100  Line".
    int mapper;
    bool changeShown;
    // DeviceId and caption after start-up, then after each press of Change.
    std::vector<std::pair<int, std::string>> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CycleCase; failure messages then show the label instead of raw bytes.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class DeviceCycling : public SimCapture, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(DeviceCycling, StartUpAndPressesOfChange) {
    const CycleCase& c = GetParam();
    Install(c.devices, wavein::SimPace::AsFastAsQueued, c.mapper);

    // Has to run before the loop: the first CycleDevice call yields the start-up entry, and only
    // the later ones stand for presses.
    EXPECT_EQ(control::SetUpDeviceChoice(state), c.changeShown);
    EXPECT_EQ(state.DeviceCount, static_cast<int>(c.devices.size()));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // Called once per step and kept, because the call also moves DeviceId on; a second call
        // inside the checks would skip an entry.
        const std::string caption = control::CycleDevice(state);
        EXPECT_EQ(caption, c.steps[i].second) << (i == 0 ? "at start-up" : "after press ") << i;
        EXPECT_EQ(state.DeviceId, c.steps[i].first) << (i == 0 ? "at start-up" : "after press ") << i;
    }
    // Stepping only names devices; it never opens one.
    for (int d = 0; d < static_cast<int>(c.devices.size()); ++d) EXPECT_EQ(sim->OpenStreams(d), 0);
    EXPECT_EQ(sim->FramesDelivered(-1), 0u);
}

// The ids 9 and 9 appear in no expected caption, so a record used despite the failed query would
// show up as "9.9".
SimDevice CapsFailing(std::string name) {
    SimDevice d = Device(std::move(name), 9, 9);
    d.capsFail = true;
    return d;
}

// With several devices the cycle starts at -1 (Auto), runs through the indices and wraps: -1, 0,
// 1, 2, -1 for three. A lone device starts at 0 and alternates with Auto. The id 65535 would print
// as -1 if it were treated as a signed 16-bit number.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceCycling,
    ::testing::Values(
        CycleCase{"none", {}, 0, false, {{-1, "Auto: (no device information)"}, {-1, "Auto: (no device information)"}}},
        CycleCase{"one",
                  {Device("Line", 1, 100)},
                  0,
                  false,
                  {{0, "1.100  Line"}, {-1, "Auto: 1.100  Line"}, {0, "1.100  Line"}}},
        CycleCase{"three",
                  {Device("Mic", 3, 7), Device("Line", 1, 100), Device("USB Audio", 65535, 0)},
                  1,
                  true,
                  {{-1, "Auto: 1.100  Line"},
                   {0, "3.7  Mic"},
                   {1, "1.100  Line"},
                   {2, "65535.0  USB Audio"},
                   {-1, "Auto: 1.100  Line"},
                   {0, "3.7  Mic"}}},
        CycleCase{"caps failing",
                  {Device("Line", 1, 100), CapsFailing("Gone")},
                  1,
                  true,
                  {{-1, "Auto: (no device information)"},
                   {0, "1.100  Line"},
                   {1, "(no device information)"},
                   {-1, "Auto: (no device information)"}}}),
    [](const ::testing::TestParamInfo<CycleCase>& paramInfo) {
        std::string name = paramInfo.param.label;
        // GoogleTest accepts only letters, digits and underscores in parameter names, so "caps
        // failing" becomes "caps_failing".
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

struct NameCase {
    const char* label;
    std::string reported;  // what the device calls itself
    std::string shown;     // what the label shows after the ids
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class DeviceNames : public SimCapture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNames, CaptionShowsTheNameAsTheRecordHoldsIt) {
    // A single device makes the first CycleDevice call return device 0, whose caption has no
    // "Auto: " prefix.
    Install({Device(GetParam().reported, 1, 1)});
    control::SetUpDeviceChoice(state);
    EXPECT_EQ(control::CycleDevice(state), "1.1  " + GetParam().shown);
}

// The limit is 32 bytes with no terminator needed. In "utf8", 31 letters plus a two-byte character
// make 33 bytes, so a plain cut at 32 would leave half a character.
INSTANTIATE_TEST_SUITE_P(
    Names, DeviceNames,
    ::testing::Values(NameCase{"five", "Mic 1", "Mic 1"},
                      NameCase{"exactly32", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                      NameCase{"longer", "HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH: ALC892 Analog (hw"},
                      // A two-byte character that would straddle the limit is left out whole.
                      NameCase{"utf8", std::string(31, 'a') + "\xC3\xA9", std::string(31, 'a')},
                      NameCase{"empty", "", ""}),
    [](const ::testing::TestParamInfo<NameCase>& paramInfo) { return std::string(paramInfo.param.label); });

TEST(DeviceCaption, StopsAtTheFirstNulOrAfter32Characters) {
    wavein::WAVEINCAPSA caps{};
    caps.wMid = 1;
    caps.wPid = 100;
    // The explicit length of 14 (5 + 1 + 8) carries the bytes behind the NUL along; a string copy
    // would stop at it.
    std::memcpy(caps.szPname, "Mic 1\0leftover", 14);
    EXPECT_EQ(control::DeviceCaption(caps), "1.100  Mic 1");

    // No NUL at all: all 32 characters, and not one of the fields after them.
    std::memset(caps.szPname, 'x', sizeof caps.szPname);
    // Non-zero bytes here make a read past szPname visible as extra characters after the 32 x's,
    // where zeros would end it unnoticed.
    caps.dwFormats = 0x41414141;
    caps.wChannels = 0x4242;
    EXPECT_EQ(control::DeviceCaption(caps), "1.100  " + std::string(32, 'x'));
}

}  // namespace
}  // namespace capture_test
