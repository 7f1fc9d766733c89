// Image1: shows the meter's bitmap stretched to the control's bounds, its
// classic pixels enlarged evenly on a denser screen.
#pragma once

#include <QImage>
#include <QWidget>

#include "app/widgets/device_pixels.h"

namespace meter {
class Canvas;
}

namespace app {

class MeterImage : public QWidget {
    Q_OBJECT
public:
    MeterImage(const meter::Canvas* bitmap, QWidget* parent);
    const meter::Canvas& Bitmap() const { return *bitmap_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const meter::Canvas* bitmap_;
    DeviceScaler scaler_;
    QImage shown_;  // the bitmap at the screen's density
};

}  // namespace app
