#include "app/meter_glue.h"

#include <QWidget>
#include <optional>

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
}

}  // namespace

meter::MeterState& Meter() { return TheMeter; }

void DrawIdleMeter(MeterImage& image) {
    meter::DrawIdleMeter(TheMeter, image.width(), image.height());
    ShownFace.reset();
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
    Shown(image, face);
    return face;
}

}  // namespace app
