// The help text as the ticker shows it, and the rule by which it moves: the
// caption runs to the first space from character 68 on, then the front word
// with its space goes to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ticker.h"

namespace {

const std::string Address = "tuner@example.org";

// The seven pieces, as the user reads them, typos and all. The long ones are
// split across lines on purpose.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
const std::vector<std::string> Pieces = {
    "    Vadorir by Ruvezozo... Use this program to tune your guitar as accurate as never before "
    "(Up to 0.1 Hz!) ",
    " For acoustic and electric guitars. A simple microphone will do!",
    " Capable of handling low signal / (background) noise ratio's.",
    " Press the On/Off button to open your soundcard for recording. Choose the string you want to "
    "tune. You might want to change the sensivity of your measurement (increase sensivity at lower "
    "sound levels)",
    " Notice that the tuner might react to a harmonic of another string (you can tune the E-string "
    "while having the A-string selected for example).",
    " If you encounter problems, check your hardware and you mixer panel recording properties.",
    " Once you're close tuned, a red stripe will allow you to do fine-tuning. VidorOruz: become our "
    "donator. For questions and reactions please send us a e-mail:  " +
        Address + "    ",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

std::string Joined() {
    std::string text;
    for (const auto& piece : Pieces) text += piece;
    return text;
}

TEST(HelpText, IsTheSevenPiecesJoinedWithNothingBetween) {
    const std::string text = app::BuildHelpText(Address);
    EXPECT_EQ(text, Joined());
    for (const char* typo : {"sensivity", "you mixer panel", "ratio's", "a e-mail:  "})
        EXPECT_NE(text.find(typo), std::string::npos) << typo;
    EXPECT_NE(text.find("Hz!)  For acoustic"), std::string::npos) << "pieces 1 and 2 meet in two spaces";
}

struct TickCase {
    const char* name;
    std::string text;
    std::string caption;  // of the first tick
    std::string after;    // the text after it
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

class TickOf : public testing::TestWithParam<TickCase> {};

TEST_P(TickOf, CaptionAndRotation) {
    std::string text = GetParam().text;
    EXPECT_EQ(app::Timer1Tick(text), GetParam().caption);
    EXPECT_EQ(text, GetParam().after);
}

// "w " is two characters, so the filler of 65 makes 67 before position 68.
const std::string Front = "w " + Repeat('a', 65);

INSTANTIATE_TEST_SUITE_P(
    Texts, TickOf,
    testing::Values(TickCase{"NoSpaceShowsSixtySevenAndNeverMoves", Repeat('x', 100), Repeat('x', 67),
                             Repeat('x', 100)},
                    TickCase{"ShorterThanSixtyEightShowsAll", "ab cd ", "ab cd ", "cd ab "},
                    TickCase{"NoSpaceInSixtyEightToEightySevenCutsInsideAWord", Front + Repeat('b', 20) + " z ", Front,
                             Repeat('a', 65) + Repeat('b', 20) + " z w "},
                    TickCase{"SpaceAtSixtyEight", Front + " b ", Front + " ", Repeat('a', 65) + " b w "},
                    TickCase{"SpaceAtEightySeven", Front + Repeat('b', 19) + " c ", Front + Repeat('b', 19) + " ",
                             Repeat('a', 65) + Repeat('b', 19) + " c w "},
                    TickCase{"SpaceAtEightyEightIsPastTheWindow", Front + Repeat('b', 20) + " c ", Front,
                             Repeat('a', 65) + Repeat('b', 20) + " c w "},
                    TickCase{"LeadingSpaceLeavesAlone", " ab cd", " ab cd", "ab cd "},
                    TickCase{"EmptyText", "", "", ""}),
    [](const testing::TestParamInfo<TickCase>& paramInfo) { return std::string(paramInfo.param.name); });

// The front token each tick moves to the end, over one full turn of the text.
std::vector<std::string> FrontTokens(std::string text, std::size_t ticks) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < ticks; ++i) {
        tokens.push_back(text.substr(0, text.find(' ') + 1));
        app::Timer1Tick(text);
    }
    return tokens;
}

TEST(TickRule, OneFullTurnIsOneTickPerSpace) {
    const std::string start = app::BuildHelpText(Address);
    const auto spaces = static_cast<std::size_t>(std::count(start.begin(), start.end(), ' '));
    std::string text = start;
    std::string firstCaption;
    for (std::size_t tick = 0; tick < spaces; ++tick) {
        const std::string caption = app::Timer1Tick(text);
        if (tick == 0) firstCaption = caption;
        if (tick + 1 < spaces) {
            ASSERT_NE(text, start) << "back at the start after " << tick + 1 << " ticks";
        }
    }
    EXPECT_EQ(text, start);
    EXPECT_EQ(app::Timer1Tick(text), firstCaption);
}

TEST(TickRule, WordsLeaveOneATickAndEachExtraSpaceTakesATick) {
    const std::string start = app::BuildHelpText(Address);
    const auto spaces = static_cast<std::size_t>(std::count(start.begin(), start.end(), ' '));
    const std::vector<std::string> tokens = FrontTokens(start, spaces);

    // The four leading spaces first, one a tick.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tokens[static_cast<std::size_t>(i)], " ");
    // At the joint of the first two pieces: "Hz!) " in one tick, the second space alone.
    const auto hz = std::find(tokens.begin(), tokens.end(), "Hz!) ");
    ASSERT_NE(hz, tokens.end());
    EXPECT_EQ(*(hz + 1), " ");
    EXPECT_EQ(*(hz + 2), "For ");
    // "e-mail:" leaves with one space, the second alone; then the address
    // with the first of the eight spaces that follow it, and the other seven
    // a tick each: the end of the turn (the first four are already at the front).
    const auto mail = std::find(tokens.begin(), tokens.end(), "e-mail: ");
    ASSERT_NE(mail, tokens.end());
    EXPECT_EQ(*(mail + 1), " ");
    EXPECT_EQ(*(mail + 2), Address + " ");
    EXPECT_EQ(static_cast<std::size_t>(tokens.end() - (mail + 3)), 3u) << "three of the four trailing spaces";
    for (auto it = mail + 3; it != tokens.end(); ++it) EXPECT_EQ(*it, " ");
}

TEST(TickRule, TheAddressIsFollowedByARunOfEightSpaces) {
    std::string text = app::BuildHelpText(Address);
    // Four ticks take the leading spaces to the end, behind the four after the address.
    for (int i = 0; i < 4; ++i) app::Timer1Tick(text);
    const std::size_t at = text.find(Address);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + Address.size()), Repeat(' ', 8));
    // Tick until the address is at the front; it leaves with one space, then
    // seven ticks each drop a single leading space from the caption.
    while (text.rfind(Address, 0) != 0) app::Timer1Tick(text);
    app::Timer1Tick(text);
    for (int left = 7; left >= 1; --left) {
        const std::string caption = app::Timer1Tick(text);
        EXPECT_EQ(caption.find_first_not_of(' '), static_cast<std::size_t>(left)) << left;
    }
    EXPECT_EQ(app::Timer1Tick(text).rfind("Vadorir by Ruvezozo... ", 0), 0u);
}

}  // namespace
