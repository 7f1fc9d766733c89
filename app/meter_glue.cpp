#include "app/meter_glue.h"

#include <QWidget>

#include "app/widgets/meter_image.h"

namespace app {

namespace {

meter::MeterState TheMeter;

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
    image.update();
}

meter::MeterFace DrawMeter(MeterImage& image, const measure::Reading& reading, QWidget* lamp) {
    WidgetLamp shape(lamp);
    const meter::MeterFace face =
        meter::DrawMeter(TheMeter, reading, image.width(), image.height(), &shape);
    image.update();
    return face;
}

}  // namespace app
