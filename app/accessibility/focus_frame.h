// The focus mark for the two stops the tuner draws itself, the switch and the
// meter, which no style draws a focus for: while `focused` has the focus and
// the keyboard has moved it (Tab, Alt+O, Space on the switch), the mark is
// drawn on the edge of `drawn` once that has painted itself. A window used
// with the mouse alone keeps every pixel.
#pragma once

#include <QMargins>
#include <QObject>

class QWidget;

namespace app {

class FocusFrame : public QObject {
    Q_OBJECT
public:
    // A child of focused; drawn must live as long. The mark goes round drawn
    // less `hidden`, the edges of it that other controls cover.
    FocusFrame(QWidget* focused, QWidget* drawn, QMargins hidden = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Shown() const;

    QWidget* focused_;
    QWidget* drawn_;
    QMargins hidden_;
};

}  // namespace app
