#include "app/widgets/shape.h"

#include <QImage>
#include <QPainter>
#include <cmath>

namespace app {

Shape::Shape(Kind kind, QColor fill, QColor outline, bool xorPen, QWidget* parent)
    : QWidget(parent), kind_(kind), fill_(fill), outline_(outline), xor_(xorPen) {}

void Shape::DrawFigure(QPainter& p) const {
    p.setPen(QPen(outline_, 1));
    p.setBrush(fill_);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (kind_ == Kind::RoundRect) {
        // The classic rounded rectangle's corners are ellipses a quarter of
        // the smaller side across, in whole pixels; their radius is half that.
        const int across = qMin(width(), height()) / 4;
        const qreal radius = across / 2.0;
        p.drawRoundedRect(r, radius, radius);
    } else {
        p.drawRect(r);
    }
}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QTransform toDevice = p.deviceTransform();
    if (!IsClassicScale(toDevice)) {
        PaintScaled(p, toDevice);
        return;
    }
    if (!xor_) {
        DrawFigure(p);
        return;
    }
    // The XOR pen mode combines each pixel of the figure once with what lies
    // beneath: the figure is drawn on its own first (black, which XOR leaves
    // as it is, around it), so the outline does not XOR over the fill.
    QImage figure(size(), QImage::Format_RGB32);
    figure.fill(Qt::black);
    {
        QPainter f(&figure);
        DrawFigure(f);
    }
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, figure);
}

// The figure is drawn at its classic pixels and shown at the screen's ratio
// (see DeviceScaler): outlines of the same width on all four sides, and
// corners of the classic shape, at every ratio.
void Shape::PaintScaled(QPainter& p, const QTransform& toDevice) {
    const QRect device = DevicePixelsOf(toDevice, size());
    const qreal ratio = toDevice.m11();
    const bool whole = ratio == std::floor(ratio) && device.size() == size() * int(ratio);
    QImage figure(size(), xor_ && whole ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    figure.fill(xor_ ? Qt::black : Qt::transparent);
    {
        QPainter f(&figure);
        DrawFigure(f);
    }
    if (xor_ && !whole) {
        // At a fractional ratio the figure's edges are blends, and a blend
        // XORed with the screen is no blend of the XORed colours. The box lies
        // on its window's plain background: the XOR is taken with that colour
        // at the classic pixels, and the result shown over the window.
        const QWidget* under = parentWidget();
        const QRgb beneath = under != nullptr ? under->palette().color(under->backgroundRole()).rgb() : qRgb(0, 0, 0);
        for (int y = 0; y < figure.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(figure.scanLine(y));
            for (int x = 0; x < figure.width(); ++x) line[x] = (line[x] ^ beneath) | 0xFF000000u;
        }
    }
    scaler_.ScaleExactly(figure, ratio, device.size(), shown_);
    p.setWorldTransform(toDevice.inverted());
    if (xor_ && whole) p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(device.topLeft(), shown_);
}

}  // namespace app
