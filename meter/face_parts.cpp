#include "meter/face_parts.h"

namespace meter {

namespace {

constexpr Color Gray = Rgb(128, 128, 128);
constexpr Color Black = Rgb(0, 0, 0);
constexpr Color White = Rgb(255, 255, 255);
constexpr Color Purple = Rgb(128, 0, 128);
constexpr Color Red = Rgb(255, 0, 0);

}  // namespace

std::int32_t DrawFieldAndPurpleNeedle(Canvas& c, int width, int height, std::int32_t tipX) {
    const int half = width / 2;
    c.SetBrushColor(White);
    c.FillRect(0, 0, width, height);

    c.SetPenColor(Gray);
    c.SetPenWidth(1);
    c.MoveTo(half - 7, height - 20);
    c.LineTo(half - 20, 10);
    c.MoveTo(half + 7, height - 20);
    c.LineTo(half + 20, 10);

    c.SetPenColor(Purple);
    c.SetPenWidth(3);
    c.MoveTo(half, height - 5);
    c.LineTo(tipX, 5);
    return c.PenPos().x;
}

std::int32_t DrawRedNeedle(Canvas& c, int width, int height, std::int32_t tipX) {
    c.SetPenColor(Red);
    c.SetPenWidth(1);
    c.MoveTo(width / 2, height - 5);
    c.LineTo(tipX, 5);
    return c.PenPos().x;
}

void DrawCentreMarks(Canvas& c, int width, int height) {
    const int half = width / 2;
    c.MoveTo(half, 0);
    c.SetPenColor(Red);
    c.SetPenWidth(3);
    c.LineTo(half, height / 10);
    c.SetPenColor(Black);
    c.SetPenWidth(1);
    c.LineTo(half, height - height / 10);
}

}  // namespace meter
