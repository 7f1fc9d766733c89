// The --time column: each block's start in seconds, to the microsecond.
#include <gtest/gtest.h>

#include <cstdio>

#include "tools/scan/block_time.h"

namespace {

struct TimeCase {
    std::int64_t block;
    const char* text;
};

class BlockStart : public ::testing::TestWithParam<TimeCase> {};

TEST_P(BlockStart, IsTheBlocksStartInSecondsToSixDecimals) {
    EXPECT_EQ(scan::BlockStartText(GetParam().block), GetParam().text) << GetParam().block;
}

// 441 blocks are exactly 40.96 s; the others are rounded to nearest.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockStart,
                         ::testing::Values(TimeCase{0, "0.000000"}, TimeCase{1, "0.092880"}, TimeCase{2, "0.185760"},
                                           TimeCase{10, "0.928798"}, TimeCase{441, "40.960000"},
                                           TimeCase{442, "41.052880"}, TimeCase{38760, "3600.021769"},
                                           TimeCase{1076660, "99999.985488"},
                                           TimeCase{1000000000000, "92879818594.104308"}));

// Against the quotient in extended precision, which lies far closer to the
// exact value than the distance of any of these to a rounding boundary.
TEST(BlockStartRange, MatchesTheExtendedQuotientForTheFirstHundredThousandBlocks) {
    for (std::int64_t b = 0; b < 100000; ++b) {
        char want[48];
        std::snprintf(want, sizeof want, "%.6Lf", static_cast<long double>(b) * 2048.0L / 22050.0L);
        ASSERT_EQ(scan::BlockStartText(b), want) << "block " << b;
    }
}

}  // namespace
