// The pieces of a measuring face, drawn in this order by both the classic and
// the precise face: the field with its guide lines and the purple needle, the
// red needle when there is one, and the centre marks on top. Every needle
// turns about (width / 2, height - 5) and ends on row 5; each returns the x
// its line ended at.
#pragma once

#include <cstdint>

#include "meter/canvas.h"

namespace meter {

std::int32_t DrawFieldAndPurpleNeedle(Canvas& c, int width, int height, std::int32_t tipX);
std::int32_t DrawRedNeedle(Canvas& c, int width, int height, std::int32_t tipX);
void DrawCentreMarks(Canvas& c, int width, int height);

}  // namespace meter
