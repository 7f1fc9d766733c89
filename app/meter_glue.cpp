#include "app/meter_glue.h"

#include <QRect>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <vector>

#include "app/widgets/meter_image.h"
#include "meter/precise_meter.h"

namespace app {

namespace {

meter::MeterState TheMeter;

// The face on screen when the last drawing was a measuring face. A measuring
// face, classic or precise, is drawn from its tips and lamp alone, so the
// same ones give the same pixels: no repaint is needed (a tuner left on in a
// quiet room draws the same no-signal face block after block).
std::optional<meter::MeterFace> ShownFace;
QSize ShownSize;

// The precise face's pixels as the image was last told to show them. Its red
// needle moves by a pixel or two on most blocks of a held note: only the
// rectangle of pixels that changed is repainted. Empty while the last face
// shown was not a precise one.
std::vector<meter::Color> PrecisePixels;

bool SameFace(const meter::MeterFace& a, const meter::MeterFace& b) {
    return a.PurpleTipX == b.PurpleTipX && a.RedTipX == b.RedTipX && a.LampShown == b.LampShown;
}

class WidgetLamp final : public meter::Lamp {
public:
    explicit WidgetLamp(QWidget* widget) : widget_(widget) {}
    void SetVisible(bool visible) override {
        if (widget_ != nullptr) widget_->setVisible(visible);
    }

private:
    QWidget* widget_;
};

// Repaints the image unless the face it shows is the one just drawn.
void Shown(MeterImage& image, const meter::MeterFace& face) {
    if (!(ShownFace && SameFace(*ShownFace, face) && ShownSize == image.size())) image.update();
    ShownFace = face;
    ShownSize = image.size();
    PrecisePixels.clear();
}

// The smallest rectangle holding every pixel of the canvas that differs from
// `before` (a picture of the same size); empty when none does.
QRect ChangedRect(const meter::Canvas& canvas, const std::vector<meter::Color>& before) {
    const int w = canvas.Width();
    int left = w, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < canvas.Height(); ++y) {
        const meter::Color* now = canvas.Pixels() + static_cast<std::ptrdiff_t>(y) * w;
        const meter::Color* was = before.data() + static_cast<std::ptrdiff_t>(y) * w;
        const auto first = std::mismatch(now, now + w, was);
        if (first.first == now + w) continue;
        int last = w - 1;
        while (now[last] == was[last]) --last;
        left = std::min(left, static_cast<int>(first.first - now));
        right = std::max(right, last);
        if (top < 0) top = y;
        bottom = y;
    }
    if (top < 0) return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The same for the precise face, repainting only what changed since the last
// precise face shown. A margin of a pixel around it: on a screen of
// fractional density a device pixel takes its neighbours' colour in part.
void ShownPrecise(MeterImage& image, const meter::MeterFace& face) {
    const meter::Canvas& canvas = TheMeter.Picture;
    const bool sameSize = ShownSize == image.size();
    if (ShownFace && SameFace(*ShownFace, face) && sameSize && !PrecisePixels.empty()) return;
    const auto count = static_cast<std::size_t>(canvas.Width()) * static_cast<std::size_t>(canvas.Height());
    if (sameSize && ShownFace && PrecisePixels.size() == count && count > 0) {
        const QRect changed = ChangedRect(canvas, PrecisePixels);
        if (!changed.isEmpty()) image.update(changed.adjusted(-1, -1, 1, 1) & image.rect());
    } else {
        image.update();
    }
    ShownFace = face;
    ShownSize = image.size();
    if (canvas.Pixels() == nullptr) {
        PrecisePixels.clear();
        return;
    }
    PrecisePixels.assign(canvas.Pixels(), canvas.Pixels() + count);
}

}  // namespace

meter::MeterState& Meter() { return TheMeter; }

void DrawIdleMeter(MeterImage& image) {
    meter::DrawIdleMeter(TheMeter, image.width(), image.height());
    ShownFace.reset();
    PrecisePixels.clear();
    image.update();
}

meter::MeterFace DrawMeter(MeterImage& image, const measure::Reading& reading, QWidget* lamp) {
    WidgetLamp shape(lamp);
    const meter::MeterFace face = meter::DrawMeter(TheMeter, reading, image.width(), image.height(), &shape);
    Shown(image, face);
    return face;
}

meter::MeterFace DrawPreciseMeter(MeterImage& image, std::optional<std::int32_t> tenths, QWidget* lamp) {
    WidgetLamp shape(lamp);
    const meter::MeterFace face = meter::DrawPreciseMeter(TheMeter, tenths, image.width(), image.height(), &shape);
    ShownPrecise(image, face);
    return face;
}

}  // namespace app
