// Reading the meter's picture as a user would.
#pragma once

#include <QColor>
#include <QImage>

namespace testsupport {

// Where the purple needle crosses row 8, just below its tip: the middle of
// its purple pixels there, or -1 when it does not reach the row.
inline double PurpleTipNearTop(const QImage& face) {
    int count = 0;
    double sum = 0;
    for (int x = 0; x < face.width(); ++x) {
        if (face.pixelColor(x, 8) != QColor(128, 0, 128)) continue;
        ++count;
        sum += x;
    }
    return count == 0 ? -1.0 : sum / count;
}

}  // namespace testsupport
