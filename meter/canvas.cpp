#include "meter/canvas.h"

#include <algorithm>
#include <cstddef>

namespace meter {

namespace {

// Products of a 33-bit coordinate difference and a 33-bit step count need more
// than 64 bits; GCC's 128-bit integer keeps them exact.
__extension__ typedef __int128 Wide;

std::int64_t FloorDiv(Wide n, Wide d) {  // d > 0
    Wide q = n / d;
    if (n % d != 0 && n < 0) --q;
    return static_cast<std::int64_t>(q);
}

std::int64_t CeilDiv(Wide n, Wide d) { return -FloorDiv(-n, d); }

struct Box {  // half-open: lo <= v < hi on each axis
    std::int64_t xLo, xHi, yLo, yHi;
};

// Calls visit(x, y) for every pixel of the width-1 line from a (painted) to b
// (not painted) that lies inside the box. Only the major-axis positions inside
// the box are walked, so a line from far outside costs no more than one
// crossing the bitmap.
template <class Visit>
void TraceLine(Point a, Point b, const Box& box, Visit&& visit) {
    const std::int64_t dx = std::int64_t{b.x} - a.x;
    const std::int64_t dy = std::int64_t{b.y} - a.y;
    const std::int64_t adx = dx < 0 ? -dx : dx;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    if (adx == 0 && ady == 0) return;

    // Walk the longer axis one pixel at a time ("major"), derive the other.
    const bool xMajor = adx >= ady;
    const std::int64_t m0 = xMajor ? a.x : a.y;
    const std::int64_t n0 = xMajor ? a.y : a.x;
    const std::int64_t dm = xMajor ? dx : dy;
    const std::int64_t dn = xMajor ? dy : dx;
    const std::int64_t len = xMajor ? adx : ady;
    const std::int64_t mLo = xMajor ? box.xLo : box.yLo;
    const std::int64_t mHi = xMajor ? box.xHi : box.yHi;
    const std::int64_t nLo = xMajor ? box.yLo : box.xLo;
    const std::int64_t nHi = xMajor ? box.yHi : box.xHi;
    const std::int64_t sm = dm > 0 ? 1 : -1;

    // Step t (0 <= t < len) sits at m = m0 + sm * t; keep the steps in the box.
    std::int64_t tBegin = 0;
    std::int64_t tEnd = len;
    if (sm > 0) {
        tBegin = std::max<std::int64_t>(tBegin, mLo - m0);
        tEnd = std::min<std::int64_t>(tEnd, mHi - m0);
    } else {
        tBegin = std::max<std::int64_t>(tBegin, m0 - mHi + 1);
        tEnd = std::min<std::int64_t>(tEnd, m0 - mLo + 1);
    }

    const Wide twiceLen = Wide{2} * len;
    for (std::int64_t t = tBegin; t < tEnd; ++t) {
        // Nearest to n0 + dn * t / len; an exact half goes to the smaller
        // coordinate: ceil(exact - 1/2).
        const std::int64_t n = n0 + CeilDiv(Wide{2} * dn * t - len, twiceLen);
        if (n < nLo || n >= nHi) continue;
        const std::int64_t m = m0 + sm * t;
        if (xMajor) {
            visit(m, n);
        } else {
            visit(n, m);
        }
    }
}

}  // namespace

void Canvas::SetSize(int width, int height) {
    if (width < 1 || height < 1) {
        width = 0;
        height = 0;
    }
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Rgb(255, 255, 255));
}

Color Canvas::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

void Canvas::FillRect(int left, int top, int right, int bottom) {
    const int l = std::max(left, 0);
    const int t = std::max(top, 0);
    const int r = std::min(right, width_);
    const int b = std::min(bottom, height_);
    for (int y = t; y < b; ++y) {
        Color* row = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        std::fill(row + l, row + r, brush_);
    }
}

void Canvas::SetPenWidth(int width) { penWidth_ = std::clamp(width, 1, MaxPenWidth); }

void Canvas::Plot(std::int64_t x, std::int64_t y) {
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = penColor_;
}

void Canvas::Stamp(std::int64_t cx, std::int64_t cy) {
    // Offsets lo..hi around the pixel; an even width has no centre pixel, so
    // its disc is centred on the pixel's upper left corner.
    const int w = penWidth_;
    const int lo = -(w / 2);
    const int hi = (w - 1) / 2;
    const int shift = (w % 2 == 0) ? 1 : 0;
    const std::int64_t yFrom = std::max<std::int64_t>(cy + lo, 0);
    const std::int64_t yTo = std::min<std::int64_t>(cy + hi, height_ - 1);
    const std::int64_t xFrom = std::max<std::int64_t>(cx + lo, 0);
    const std::int64_t xTo = std::min<std::int64_t>(cx + hi, width_ - 1);
    for (std::int64_t y = yFrom; y <= yTo; ++y) {
        const std::int64_t ey = 2 * (y - cy) + shift;
        for (std::int64_t x = xFrom; x <= xTo; ++x) {
            const std::int64_t ex = 2 * (x - cx) + shift;
            if (ex * ex + ey * ey <= std::int64_t{w} * w) Plot(x, y);
        }
    }
}

void Canvas::LineTo(int x, int y) {
    const Point from = position_;
    const Point to{x, y};
    position_ = to;
    if (width_ == 0) return;

    if (penWidth_ == 1) {
        TraceLine(from, to, Box{0, width_, 0, height_}, [this](std::int64_t px, std::int64_t py) { Plot(px, py); });
        return;
    }
    // Path pixels whose stamp can reach the bitmap.
    const std::int64_t reachLo = penWidth_ / 2;        // stamp extends this far up/left
    const std::int64_t reachHi = (penWidth_ - 1) / 2;  // and this far down/right
    TraceLine(from, to, Box{-reachHi, width_ + reachLo, -reachHi, height_ + reachLo},
              [this](std::int64_t px, std::int64_t py) { Stamp(px, py); });
}

}  // namespace meter
