#include "app/widgets/meter_image.h"

#include <QImage>
#include <QPainter>

#include "app/widgets/device_pixels.h"
#include "meter/canvas.h"

namespace app {

MeterImage::MeterImage(const meter::Canvas* bitmap, QWidget* parent) : QWidget(parent), bitmap_(bitmap) {
    // The picture covers the whole control, so the window beneath need not be
    // painted first on every block.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MeterImage::paintEvent(QPaintEvent*) {
    if (bitmap_->Pixels() == nullptr) return;
    const QImage image(reinterpret_cast<const uchar*>(bitmap_->Pixels()), bitmap_->Width(), bitmap_->Height(),
                       bitmap_->Width() * 4, QImage::Format_RGB32);
    QPainter p(this);
    const QTransform toDevice = p.deviceTransform();
    if (IsClassicScale(toDevice)) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(rect(), image);
        return;
    }
    // On a denser screen the classic picture is shown on the device pixels
    // the control covers, drawn one to one.
    const QRect device = DevicePixelsOf(toDevice, size());
    scaler_.Scale(image, device.size(), shown_);
    p.setWorldTransform(toDevice.inverted());
    p.drawImage(device.topLeft(), shown_);
}

}  // namespace app
