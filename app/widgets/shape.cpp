#include "app/widgets/shape.h"

#include <QPainter>

namespace app {

Shape::Shape(Kind kind, QColor fill, QColor outline, bool xorPen, QWidget* parent)
    : QWidget(parent), kind_(kind), fill_(fill), outline_(outline), xor_(xorPen) {}

void Shape::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The XOR pen mode combines both the outline and the fill with the window
    // beneath, as the classic toolkit's pen mode does for the whole figure.
    if (xor_) p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(outline_, 1));
    p.setBrush(fill_);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (kind_ == Kind::RoundRect) {
        // The classic default corner: a quarter of the smaller side.
        const int corner = qMin(width(), height()) / 4;
        p.drawRoundedRect(r, corner, corner);
    } else {
        p.drawRect(r);
    }
}

}  // namespace app
