// The order the precise reading takes the blocks in, from the stream
// positions the capture layer gives each buffer.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <vector>

#include "control/block_order.h"

namespace switch_test {
namespace {

using control::BlockOrder;
using Place = BlockOrder::Place;
using Position = wavein::DWORD_PTR;

constexpr Position B = 2048;
constexpr Position Top = std::numeric_limits<Position>::max() - B + 1;  // the last block before the wrap

struct Sequence {
    const char* name;
    std::vector<Position> starts;  // in the order the loop takes them
    std::vector<Place> places;
};
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class Orders : public testing::TestWithParam<Sequence> {};

TEST_P(Orders, PlaceEachBlock) {
    const Sequence& s = GetParam();
    BlockOrder order;
    ASSERT_EQ(s.starts.size(), s.places.size());
    for (std::size_t i = 0; i < s.starts.size(); ++i) {
        EXPECT_EQ(order.Take(s.starts[i]), s.places[i]) << "block " << i << " at " << s.starts[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Orders,
    testing::Values(
        Sequence{"InTurn", {0, B, 2 * B, 3 * B}, {Place::Next, Place::Next, Place::Next, Place::Next}},
        // The first block of a stream starts wherever the layer's count stands.
        Sequence{"FirstAnywhere", {5 * B + 7, 6 * B + 7}, {Place::Next, Place::Next}},
        // Buffer 1 taken before the older buffer 2: that one, when its turn
        // comes, was read already (or is older than what was).
        Sequence{"OlderAfterNewer", {0, 2 * B, B, 3 * B}, {Place::Next, Place::AfterGap, Place::Seen, Place::Next}},
        Sequence{"Again", {0, B, B}, {Place::Next, Place::Next, Place::Seen}},
        // Samples lost: the next block starts past where the last ended.
        Sequence{"Lost", {0, B, 2 * B + 300, 3 * B + 300}, {Place::Next, Place::Next, Place::AfterGap, Place::Next}},
        Sequence{"AcrossTheWrap", {Top - B, Top, 0, B}, {Place::Next, Place::Next, Place::Next, Place::Next}},
        Sequence{"OlderAcrossTheWrap", {Top, B, 0}, {Place::Next, Place::AfterGap, Place::Seen}}),
    [](const testing::TestParamInfo<Sequence>& p) { return std::string(p.param.name); });

TEST(BlockOrder, SaysWhichOfTwoFullBuffersComesNext) {
    BlockOrder order;
    EXPECT_TRUE(order.IsNext(9 * B)) << "before the first block, any comes next";
    order.Take(0);
    EXPECT_TRUE(order.IsNext(B));
    EXPECT_FALSE(order.IsNext(2 * B));
    EXPECT_FALSE(order.IsNext(0));
    // Asking takes nothing.
    EXPECT_EQ(order.Take(B), Place::Next);
    order.Reset();
    EXPECT_EQ(order.Take(0), Place::Next) << "a new stream starts anywhere";
}

}  // namespace
}  // namespace switch_test
