// Tab into the string selector lands on the selected string, as a classic
// radio group hands its focus to its checked item; the arrows then move the
// selection from there. A string selected while the focus is in the selector
// (the automatic choice does that) takes the focus, so that a screen reader
// says which one it is.
#pragma once

#include <QObject>

class QButtonGroup;

namespace app {

class SelectorFocus : public QObject {
    Q_OBJECT
public:
    // Follows group's checked button; lives with the group.
    explicit SelectorFocus(QButtonGroup* group);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void KeepStopOnChecked();

    QButtonGroup* group_;
};

}  // namespace app
