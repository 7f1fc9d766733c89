// Tab into the string selector lands on the selected string, as a classic
// radio group hands its focus to its checked item; the arrows then move the
// selection from there.
#pragma once

#include <QObject>

class QButtonGroup;

namespace app {

class SelectorFocus : public QObject {
    Q_OBJECT
public:
    // Watches every button of group; lives with the group.
    explicit SelectorFocus(QButtonGroup* group);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QButtonGroup* group_;
};

}  // namespace app
