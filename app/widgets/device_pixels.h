// The classic pixel design on a screen of any density. The meter, the lamp
// and the On/Off box are drawn as they always were, one classic pixel each,
// and then shown on the device pixels their control covers: at a whole ratio
// N every classic pixel becomes N x N device pixels, so every line keeps its
// exact shape; at a fractional ratio each device pixel takes the classic
// pixels beneath it in proportion to the area they cover, so that a line one
// classic pixel wide carries the same weight at every position instead of
// coming out one device pixel wide here and two there.
#pragma once

#include <QImage>
#include <QRect>
#include <QTransform>
#include <vector>

namespace app {

// The device pixels that a control of the given logical size covers, for a
// painter's device transform (logical to device): its corner and its size
// each rounded to whole pixels, as the window system clips the control.
QRect DevicePixelsOf(const QTransform& toDevice, QSize logical);

// True when the transform draws one device pixel per logical pixel.
bool IsClassicScale(const QTransform& toDevice);

// Shows a classic picture (32 bits a pixel: RGB32 or premultiplied ARGB32)
// on a device picture of another size. Keeps the tables for the last pair of
// sizes, so that a picture shown again and again at one size costs the
// sampling alone.
class DeviceScaler {
public:
    // Makes `out` the device picture of `classic` stretched over `device`
    // pixels, in the classic picture's format. For a picture that must cover
    // its control (the meter): the two directions may differ by the window
    // system's rounding of the control's corner and size.
    void Scale(const QImage& classic, QSize device, QImage& out);

    // The same at one scale in both directions, centred on `device` pixels:
    // `ratio` device pixels per classic pixel, or as near as the device
    // pixels hold (the window system may round the control's size down). The
    // device pixels at the edges that the figure covers in part keep the rest
    // transparent, so that the figure's edges are as wide on all four sides.
    // For premultiplied ARGB32.
    void ScaleExactly(const QImage& classic, qreal ratio, QSize device, QImage& out);

private:
    struct Tap {
        int index = 0;   // classic pixel
        int weight = 0;  // share of the device pixel, in 1/Whole
    };
    struct Axis {
        int from = 0;
        int to = 0;
        double scale = 0;
        double offset = 0;
        std::vector<int> first;  // taps of device pixel i: [first[i], first[i + 1])
        std::vector<Tap> taps;
    };
    static constexpr int Whole = 1024;
    static void Build(Axis& axis, int from, int to, double scale, double offset);
    void Sample(const QImage& classic, QImage& out);

    Axis x_;
    Axis y_;
    std::vector<std::uint32_t> row_;  // one classic row, blended over y, four channels
};

}  // namespace app
