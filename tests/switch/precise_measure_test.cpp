// The loop's precise step on its own: which string it reads, when it starts
// afresh, and that a window that does not want it pays nothing for it. The
// blocks are a steady A string 7 cents flat, block after block as a device
// delivers them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "control/precise_measure.h"
#include "format/capture_format.h"

namespace {

constexpr int A = 1;  // selector items
constexpr int B = 4;

class PreciseStep : public ::testing::Test {
protected:
    // The next block of a sine at 110 Hz, 7 cents flat.
    const std::int16_t* Next() {
        const double hz = 110.0 * std::pow(2.0, -7.0 / 1200.0);
        for (int i = 0; i < format::BlockSamples; ++i, ++frame_) {
            const double t = static_cast<double>(frame_) / 22050.0;
            block_[static_cast<std::size_t>(i)] =
                static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * std::numbers::pi * hz * t)));
        }
        return block_.data();
    }
    // Feeds blocks for the given items, one each; returns the items read.
    std::vector<int> Feed(const std::vector<int>& items, bool byAuto) {
        std::vector<int> read;
        for (const int item : items) {
            control::MeasurePrecise(precise, Next(), item, byAuto);
            read.push_back(precise.item);
        }
        return read;
    }

    control::PreciseMeasure precise;

private:
    std::vector<std::int16_t> block_ = std::vector<std::int16_t>(format::BlockSamples);
    std::uint64_t frame_ = 0;
};

TEST_F(PreciseStep, ReadsTheSelectedString) {
    Feed(std::vector<int>(12, A), false);
    EXPECT_EQ(precise.item, A);
    ASSERT_TRUE(precise.reading.Valid);
    EXPECT_NEAR(static_cast<double>(precise.reading.Cents), -7.0, 0.5);
}

// Auto's classic choice moving to B for a block and back: the reading keeps
// to A, and reads it as if nothing had happened.
TEST_F(PreciseStep, AutoMovingAwayForABlockKeepsTheString) {
    const std::vector<int> flicker = {A, A, A, B, A, A, B, A, A, B, B, A, A, A, B, A};
    const std::vector<int> read = Feed(flicker, true);
    EXPECT_EQ(read, std::vector<int>(flicker.size(), A));
    ASSERT_TRUE(precise.reading.Valid);
    EXPECT_NEAR(static_cast<double>(precise.reading.Cents), -7.0, 0.5);
}

// A choice that holds for three blocks is followed, from its third block.
TEST_F(PreciseStep, AutoChoiceThatHoldsIsFollowed) {
    const std::vector<int> read = Feed({A, A, A, B, B, B, B}, true);
    EXPECT_EQ(read, (std::vector<int>{A, A, A, A, A, B, B}));
}

// Picked by the user, a string is read at once.
TEST_F(PreciseStep, SelectionIsFollowedAtOnce) {
    const std::vector<int> read = Feed({A, A, B, A}, false);
    EXPECT_EQ(read, (std::vector<int>{A, A, B, A}));
}

// A new start forgets the string and the reading; the first block after it
// takes the selector's item whatever Auto did before.
TEST_F(PreciseStep, RestartForgetsTheString) {
    Feed(std::vector<int>(12, A), true);
    ASSERT_TRUE(precise.reading.Valid);
    control::RestartPrecise(precise);
    EXPECT_EQ(precise.item, -1);
    EXPECT_FALSE(precise.reading.Valid);
    EXPECT_EQ(Feed({B}, true), std::vector<int>{B});
}

// Not wanted: nothing is measured, nothing changes.
TEST_F(PreciseStep, NotWantedMeasuresNothing) {
    precise.wanted = false;
    Feed(std::vector<int>(12, A), false);
    EXPECT_EQ(precise.item, -1);
    EXPECT_FALSE(precise.reading.Valid);
}

// No item to measure against gives no reading.
TEST_F(PreciseStep, NoItemNoReading) {
    Feed(std::vector<int>(12, A), false);
    Feed({-1}, false);
    EXPECT_FALSE(precise.reading.Valid);
}

}  // namespace
