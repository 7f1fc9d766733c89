// The meter's drawing surface: which pixels lines and fills cover, clipping,
// and the bitmap's life across size changes.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "meter/canvas.h"

namespace {

using meter::Canvas;
using meter::Color;
using meter::Point;
using meter::Rgb;

// The pictures assume that a new bitmap starts out in this colour; no test paints it.
constexpr Color Paper = Rgb(255, 255, 255);
constexpr Color Ink = Rgb(0, 0, 160);
// The expected pictures are drawn for this size, so changing either number means redrawing them
// all.
constexpr int GridW = 10;
constexpr int GridH = 8;

// The canvas as text: '.' paper, '#' ink, '?' anything else.
std::vector<std::string> Picture(const Canvas& c) {
    std::vector<std::string> rows;
    for (int y = 0; y < c.Height(); ++y) {
        std::string row;
        for (int x = 0; x < c.Width(); ++x) {
            const Color p = c.PixelAt(x, y);
            // The '?' makes a blended or wrong colour fail the comparison, where a plain test for
            // ink would let it pass as paper.
            row += p == Paper ? '.' : p == Ink ? '#' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> Blank() { return std::vector<std::string>(GridH, std::string(GridW, '.')); }

// A canvas with pen and brush both set to ink. The pen width is left as the canvas has it, so
// tests that depend on another width set it themselves. Lines and fills look the same in a
// picture, which is why each test checks one kind at a time.
Canvas Sheet(int width = GridW, int height = GridH) {
    Canvas c;
    c.SetSize(width, height);
    c.SetPenColor(Ink);
    c.SetBrushColor(Ink);
    return c;
}

// One line from one point to another and the picture it must leave, one string per row from the
// top.
struct LineCase {
    const char* name;
    int penWidth;
    Point from;
    Point to;
    std::vector<std::string> expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineRaster : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineRaster, PaintsTheLinesPixelsAndNeverItsEndPoint) {
    const LineCase& lc = GetParam();
    Canvas c = Sheet();
    c.SetPenWidth(lc.penWidth);
    c.MoveTo(lc.from.x, lc.from.y);
    c.LineTo(lc.to.x, lc.to.y);
    EXPECT_EQ(Picture(c), lc.expected);
    // The pen ends on the end point although that pixel is not painted; the next LineTo starts
    // there and paints it.
    EXPECT_EQ(c.PenPos(), lc.to);
}

// Pictures are 10 x 8, x to the right, y downward.
const LineCase kLines[] = {
    {"HorizontalRight",
     1,
     {1, 2},
     {6, 2},
     {"..........", "..........", ".#####....", "..........", "..........", "..........", "..........", ".........."}},
    {"HorizontalLeft",
     1,
     {6, 2},
     {1, 2},
     {"..........", "..........", "..#####...", "..........", "..........", "..........", "..........", ".........."}},
    {"VerticalDown",
     1,
     {3, 1},
     {3, 6},
     {"..........", "...#......", "...#......", "...#......", "...#......", "...#......", "..........", ".........."}},
    {"VerticalUp",
     1,
     {3, 6},
     {3, 1},
     {"..........", "..........", "...#......", "...#......", "...#......", "...#......", "...#......", ".........."}},
    {"DiagonalDownRight",
     1,
     {1, 1},
     {5, 5},
     {"..........", ".#........", "..#.......", "...#......", "....#.....", "..........", "..........", ".........."}},
    {"DiagonalUpLeft",
     1,
     {5, 5},
     {1, 1},
     {"..........", "..........", "..#.......", "...#......", "....#.....", ".....#....", "..........", ".........."}},
    {"DiagonalUpRight",
     1,
     {1, 5},
     {5, 1},
     {"..........", "..........", "....#.....", "...#......", "..#.......", ".#........", "..........", ".........."}},
    // One pixel per column; y = 1 + x/3 rounded.
    {"Shallow",
     1,
     {2, 1},
     {8, 3},
     {"..........", "..##......", "....###...", ".......#..", "..........", "..........", "..........", ".........."}},
    // At x = 2 the line is exactly between rows 0 and 1: the upper row.
    {"ShallowHalfTakesUpperRow",
     1,
     {0, 0},
     {4, 1},
     {"###.......", "...#......", "..........", "..........", "..........", "..........", "..........", ".........."}},
    {"ShallowReversedHalfTakesUpperRow",
     1,
     {4, 1},
     {0, 0},
     {".##.......", "...##.....", "..........", "..........", "..........", "..........", "..........", ".........."}},
    // One pixel per row.
    {"Steep",
     1,
     {0, 0},
     {2, 6},
     {"#.........", "#.........", ".#........", ".#........", ".#........", "..#.......", "..........", ".........."}},
    {"SteepReversed",
     1,
     {2, 6},
     {0, 0},
     {"..........", "#.........", ".#........", ".#........", ".#........", "..#.......", "..#.......", ".........."}},
    // At y = 2 the line is exactly between columns 0 and 1: the left column.
    {"SteepHalfTakesLeftColumn",
     1,
     {0, 0},
     {1, 4},
     {"#.........", "#.........", "#.........", ".#........", "..........", "..........", "..........", ".........."}},
    {"ZeroLengthPaintsNothing",
     1,
     {4, 4},
     {4, 4},
     {"..........", "..........", "..........", "..........", "..........", "..........", "..........", ".........."}},
    // Width 3: a 3 x 3 brush on each pixel of the thin line; the last stamp,
    // one short of the end, still covers the end point.
    {"Width3Horizontal",
     3,
     {2, 3},
     {7, 3},
     {"..........", "..........", ".#######..", ".#######..", ".#######..", "..........", "..........", ".........."}},
    {"Width3Vertical",
     3,
     {4, 1},
     {4, 5},
     {"...###....", "...###....", "...###....", "...###....", "...###....", "...###....", "..........", ".........."}},
    {"Width3Diagonal",
     3,
     {2, 1},
     {6, 5},
     {".###......", ".####.....", ".#####....", "..#####...", "...####...", "....###...", "..........", ".........."}},
    // A single stamp shows the round brush.
    {"Width5SingleStampIsRound",
     5,
     {4, 3},
     {5, 3},
     {"..........", "...###....", "..#####...", "..#####...", "..#####...", "...###....", "..........", ".........."}},
    // An even brush has no centre pixel; it lies up and to the left.
    {"Width2Horizontal",
     2,
     {2, 3},
     {6, 3},
     {"..........", "..........", ".#####....", ".#####....", "..........", "..........", "..........", ".........."}},
};

// The names become gtest suffixes, so each case needs its own, made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Canvas, LineRaster, ::testing::ValuesIn(kLines),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(CanvasLines, ConsecutiveLinesJoinWithoutGapAndTheLastEndStaysUnpainted) {
    Canvas c = Sheet();
    c.MoveTo(1, 1);
    // Paints columns 1 to 4 of row 1 and leaves (5, 1) alone.
    c.LineTo(5, 1);
    // Starts at (5, 1), so the corner is painted now, once, and the line ends at row 4 with (5, 5)
    // still paper.
    c.LineTo(5, 5);
    EXPECT_EQ(Picture(c), (std::vector<std::string>{"..........", ".#####....", ".....#....", ".....#....",
                                                    ".....#....", "..........", "..........", ".........."}));
}

TEST(CanvasLines, ZeroOrNegativePenWidthDrawsAThinLine) {
    for (int width : {0, -3}) {
        Canvas c = Sheet();
        c.SetPenWidth(width);
        c.MoveTo(1, 2);
        c.LineTo(6, 2);
        // Row 2 must match a line of width 1, and row 1 must stay empty, so a width of 0 or below
        // neither hides the line nor thickens it upward.
        EXPECT_EQ(Picture(c)[2], ".#####....") << "width " << width;
        EXPECT_EQ(Picture(c)[1], "..........") << "width " << width;
    }
}

struct ClipCase {
    const char* name;
    int penWidth;
    Point from;
    Point to;
    std::vector<std::string> expected;
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class LineClipping : public ::testing::TestWithParam<ClipCase> {};

// From INT_MIN to INT_MAX is 4294967295 steps, more than an int can hold, so the differences need
// a wider type. Walking the line pixel by pixel would also take billions of steps for at most ten
// visible ones.
TEST_P(LineClipping, PointsFarOutsideDrawOnlyWhatCrossesTheBitmap) {
    const ClipCase& cc = GetParam();
    Canvas c = Sheet();
    c.SetPenWidth(cc.penWidth);
    c.MoveTo(cc.from.x, cc.from.y);
    c.LineTo(cc.to.x, cc.to.y);
    EXPECT_EQ(Picture(c), cc.expected);
    // The pen keeps the end point as given. If it were moved to the edge of the bitmap, the next
    // line would start in the wrong place and run at another slope.
    EXPECT_EQ(c.PenPos(), cc.to);
}

// The cases without a mark are misses of different kinds. EntirelyOutside passes over all the
// columns but stays at rows -100 to -50. WideEntirelyBelow covers rows 19 to 21, under the last
// row, 7. EndsJustBeforeTheBitmap has its end point at column 0, which is not painted, so its last
// pixel falls on column -1.
const ClipCase kClips[] = {
    {"HorizontalAcrossTheWholeRange",
     1,
     {INT_MIN, 3},
     {INT_MAX, 3},
     {"..........", "..........", "..........", "##########", "..........", "..........", "..........", ".........."}},
    {"HorizontalFromTheRightEdgeOfTheRange",
     1,
     {INT_MAX, 6},
     {INT_MIN, 6},
     {"..........", "..........", "..........", "..........", "..........", "..........", "##########", ".........."}},
    // Exactly 45 degrees across the whole 32-bit range.
    {"DiagonalCornerToCorner",
     1,
     {INT_MIN, INT_MIN},
     {INT_MAX, INT_MAX},
     {"#.........", ".#........", "..#.......", "...#......", "....#.....", ".....#....", "......#...", ".......#.."}},
    // y = 4 + x / 250,000,000: row 4 all across.
    {"ShallowFromFarLeftToFarRight",
     1,
     {-1000000000, 0},
     {1000000000, 8},
     {"..........", "..........", "..........", "..........", "##########", "..........", "..........", ".........."}},
    {"WideVerticalAcrossTheWholeRange",
     3,
     {5, INT_MAX},
     {5, INT_MIN},
     {"....###...", "....###...", "....###...", "....###...", "....###...", "....###...", "....###...", "....###..."}},
    // The line runs one row above the bitmap; its width reaches row 0.
    {"WideLineJustAboveReachesIn",
     3,
     {-50, -1},
     {50, -1},
     {"##########", "..........", "..........", "..........", "..........", "..........", "..........", ".........."}},
    {"EntirelyOutside", 1, {-100, -100}, {200, -50}, Blank()},
    {"WideEntirelyBelow", 3, {-5, 20}, {20, 20}, Blank()},
    {"EndsJustBeforeTheBitmap", 1, {-20, 2}, {0, 2}, Blank()},
};

INSTANTIATE_TEST_SUITE_P(Canvas, LineClipping, ::testing::ValuesIn(kClips),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A rectangle given by its edges, with right and bottom just past the last filled column and row.
// From 2, 1 to 5, 3 it fills columns 2 to 4 of rows 1 and 2.
struct FillCase {
    const char* name;
    int left, top, right, bottom;
    std::vector<std::string> expected;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

class RectFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(RectFill, FillsUpToButExcludingRightAndBottomClipped) {
    const FillCase& fc = GetParam();
    Canvas c = Sheet();
    // Uses the brush colour; the pen and its position play no part.
    c.FillRect(fc.left, fc.top, fc.right, fc.bottom);
    EXPECT_EQ(Picture(c), fc.expected);
}

// WholeRange needs its edges clipped before a width is taken, since right - left would overflow an
// int. Inverted edges are not swapped and fill nothing, and Empty has left equal to right, so its
// height of 3 does not matter.
const FillCase kFills[] = {
    {"Inside",
     2,
     1,
     5,
     3,
     {"..........", "..###.....", "..###.....", "..........", "..........", "..........", "..........", ".........."}},
    {"OverTheTopLeftCorner",
     -3,
     -3,
     2,
     2,
     {"##........", "##........", "..........", "..........", "..........", "..........", "..........", ".........."}},
    {"OverTheBottomRightCorner",
     8,
     6,
     40,
     40,
     {"..........", "..........", "..........", "..........", "..........", "..........", "........##", "........##"}},
    {"WholeRange",
     INT_MIN,
     INT_MIN,
     INT_MAX,
     INT_MAX,
     {"##########", "##########", "##########", "##########", "##########", "##########", "##########", "##########"}},
    {"Inverted", 5, 5, 2, 2, Blank()},
    {"Empty", 3, 3, 3, 6, Blank()},
};

INSTANTIATE_TEST_SUITE_P(Canvas, RectFill, ::testing::ValuesIn(kFills),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(CanvasBitmap, SameSizeKeepsThePixelsAndTheirStorage) {
    Canvas c = Sheet();
    c.FillRect(0, 0, 3, 3);
    // Kept only to compare addresses. Were the storage replaced, this pointer would no longer be
    // valid to read through.
    const Color* before = c.Pixels();
    c.SetSize(GridW, GridH);
    EXPECT_EQ(c.Pixels(), before);
    // The pixel lies inside the 3 x 3 fill, so it shows that the content survived as well as the
    // address.
    EXPECT_EQ(c.PixelAt(1, 1), Ink);
}

TEST(CanvasBitmap, NewSizeGivesAFreshBitmapAndKeepsThePen) {
    Canvas c = Sheet();
    // Covers the old bitmap with ink first, so any pixel carried over to the new size would show
    // up as '#'.
    c.FillRect(0, 0, GridW, GridH);
    c.SetPenWidth(3);
    c.SetSize(4, 3);
    ASSERT_EQ(c.Width(), 4);
    ASSERT_EQ(c.Height(), 3);
    EXPECT_EQ(Picture(c), (std::vector<std::string>{"....", "....", "...."}));
    // The width of 3 was set before the resize. Centred on row 1 it covers rows 0 to 2, the full
    // height of the new bitmap, so an all-ink picture proves that both the width and the colour
    // were kept.
    c.MoveTo(-5, 1);
    c.LineTo(10, 1);
    EXPECT_EQ(Picture(c), (std::vector<std::string>{"####", "####", "####"}));
}

TEST(CanvasBitmap, WithoutAreaEveryOperationIsHarmless) {
    // Width missing, height missing, and both negative. One bad side is enough for both sizes to
    // read 0, so 0 x 5 does not report a height of 5.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-3, -3}}) {
        Canvas c;
        c.SetSize(w, h);
        EXPECT_EQ(c.Width(), 0);
        EXPECT_EQ(c.Height(), 0);
        EXPECT_EQ(c.Pixels(), nullptr);
        // With no pixels there is nothing to clip against, so the widest rectangle and a line
        // across the whole range check that neither touches the null storage.
        c.FillRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
        c.SetPenWidth(3);
        c.MoveTo(0, 0);
        c.LineTo(INT_MAX, INT_MIN);
        // MoveTo and LineTo still move the pen without a bitmap.
        EXPECT_EQ(c.PenPos(), (Point{INT_MAX, INT_MIN}));
        // Even (0, 0) is outside a canvas without area, and reading there gives 0, which is
        // neither paper nor ink.
        EXPECT_EQ(c.PixelAt(0, 0), 0u);
    }
}

}  // namespace
