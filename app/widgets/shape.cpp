#include "app/widgets/shape.h"

#include <QImage>
#include <QPainter>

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
    if (!xor_) {
        DrawFigure(p);
        return;
    }
    // The XOR pen mode combines each pixel of the figure once with what lies
    // beneath: the figure is drawn on its own first (black, which XOR leaves
    // as it is, around it), so the outline does not XOR over the fill.
    const qreal ratio = devicePixelRatioF();
    QImage figure(size() * ratio, QImage::Format_RGB32);
    figure.setDevicePixelRatio(ratio);
    figure.fill(Qt::black);
    {
        QPainter f(&figure);
        DrawFigure(f);
    }
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, figure);
}

}  // namespace app
