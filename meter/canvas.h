// A small drawing surface over a bitmap of 32-bit pixels, with just the
// operations the meter draws with: a brush that fills rectangles and a solid pen
// that draws lines from a current position. Everything is clipped to the bitmap;
// coordinates anywhere in the 32-bit range are allowed.
#pragma once

#include <cstdint>
#include <vector>

namespace meter {

// 0xAARRGGBB; the meter only uses opaque colours (alpha 0xFF). The layout is
// that of QImage::Format_RGB32 / Format_ARGB32, so the window can show the
// pixels without converting them.
using Color = std::uint32_t;

constexpr Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | (Color{r} << 16) | (Color{g} << 8) | Color{b};
}

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

class Canvas {
public:
    // Widths below 1 draw as 1; wider pens are limited to this many pixels.
    static constexpr int MaxPenWidth = 255;

    // The bitmap is created (white) when the size differs from the current
    // one; asking for the same size keeps the pixels and the storage. Sizes
    // below 1 give an empty bitmap that every drawing leaves alone. Brush, pen
    // and current position survive a re-creation.
    void SetSize(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Row-major, Width() pixels per row, no padding; null while empty.
    const Color* Pixels() const { return pixels_.empty() ? nullptr : pixels_.data(); }
    // The pixel at (x, y); outside the bitmap 0 (transparent black), which no
    // drawing produces.
    Color PixelAt(int x, int y) const;

    void SetBrushColor(Color c) { brush_ = c; }
    Color BrushColor() const { return brush_; }
    // Fills left <= x < right, top <= y < bottom with the brush.
    void FillRect(int left, int top, int right, int bottom);

    void SetPenColor(Color c) { penColor_ = c; }
    Color PenColor() const { return penColor_; }
    void SetPenWidth(int width);
    int PenWidth() const { return penWidth_; }

    void MoveTo(int x, int y) { position_ = {x, y}; }
    Point PenPos() const { return position_; }
    // Draws from the current position to (x, y), which becomes the current
    // position. The start pixel is painted and the end pixel is not, so lines
    // drawn one after another paint their joints once.
    //
    // Width 1 paints one pixel per column (lines flatter than 45 degrees) or per
    // row (steeper ones): the pixel nearest the ideal line; where the line
    // passes exactly between two pixels, the upper one (of two in a column) or
    // the left one (of two in a row), so a line and its reverse cover the same
    // pixels apart from their ends.
    //
    // Wider pens stamp a round brush of that diameter on every pixel the
    // width-1 line paints. The needle is then the thin line thickened evenly: it
    // follows exactly the pixels a thin needle to the same tip would take, its
    // round brush gives the same thickness at every slope and a rounded end, and
    // the last stamp, one pixel short of the end point, still covers the end
    // point, so a width-3 needle reaches its tip row. Integer-only arithmetic
    // keeps the result exact for points far outside the bitmap.
    void LineTo(int x, int y);

private:
    void Plot(std::int64_t x, std::int64_t y);
    void Stamp(std::int64_t x, std::int64_t y);

    int width_ = 0;
    int height_ = 0;
    std::vector<Color> pixels_;
    Color brush_ = Rgb(255, 255, 255);
    Color penColor_ = Rgb(0, 0, 0);
    int penWidth_ = 1;
    Point position_{};
};

}  // namespace meter
