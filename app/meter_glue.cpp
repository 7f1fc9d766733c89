#include "app/meter_glue.h"

#include <QWidget>
#include <optional>

#include "app/widgets/meter_image.h"

namespace app {

namespace {

meter::MeterState TheMeter;

// The face on screen when the last drawing was a measuring face. A measuring
// face is drawn from its tips and lamp alone, so the same ones give the same
// pixels: no repaint is needed (a tuner left on in a quiet room draws the
// same no-signal face block after block).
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
    if (!(ShownFace && SameFace(*ShownFace, face) && ShownSize == image.size())) image.update();
    ShownFace = face;
    ShownSize = image.size();
    return face;
}

}  // namespace app
