// Clicks on the controls that are not buttons (the On/Off switch, the readout
// field), delivered as the classic toolkit does: a press and a release on the
// control make one click, and the second press of a double-click is a
// double-click, not a second click.
#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace app {

class ClickFilter : public QObject {
    Q_OBJECT
public:
    // Calls onClick for every click on target; the filter lives with target.
    ClickFilter(QWidget* target, std::function<void()> onClick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> onClick_;
    bool inDoubleClick_ = false;
};

}  // namespace app
