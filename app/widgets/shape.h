// A shape control: a rectangle or rounded rectangle with a fill and an outline,
// optionally drawn by XOR onto what lies beneath it.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include "app/widgets/device_pixels.h"

class QPainter;

namespace app {

class Shape : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Rectangle, RoundRect };
    Shape(Kind kind, QColor fill, QColor outline, bool xorPen, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawFigure(QPainter& p) const;
    void PaintScaled(QPainter& p, const QTransform& toDevice);

    Kind kind_;
    QColor fill_;
    QColor outline_;
    bool xor_;
    DeviceScaler scaler_;
    QImage shown_;  // the figure at the screen's density
};

}  // namespace app
