// Image1: shows the meter's bitmap stretched to the control's bounds.
#pragma once

#include <QWidget>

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
};

}  // namespace app
