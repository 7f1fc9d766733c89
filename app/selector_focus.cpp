#include "app/selector_focus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>

namespace app {

SelectorFocus::SelectorFocus(QButtonGroup* group) : QObject(group), group_(group) {
    for (QAbstractButton* button : group_->buttons()) button->installEventFilter(this);
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (!checked) return;
        KeepStopOnChecked();
        QAbstractButton* now = group_->checkedButton();
        for (QAbstractButton* button : group_->buttons()) {
            if (button->hasFocus() && button != now) {
                now->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    });
    KeepStopOnChecked();
}

// The toolkit gives the selector's one Tab stop to the item that last had the
// focus; once the focus leaves, it goes back to the checked item.
bool SelectorFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) KeepStopOnChecked();
    return QObject::eventFilter(watched, event);
}

// Only the checked item is a Tab stop, so Tab goes straight to it: moving the
// focus on from another item once it got there would have a screen reader
// announce that other item last.
void SelectorFocus::KeepStopOnChecked() {
    QAbstractButton* checked = group_->checkedButton();
    if (checked == nullptr) return;
    for (QAbstractButton* button : group_->buttons()) {
        const Qt::FocusPolicy policy = button->focusPolicy();
        button->setFocusPolicy(button == checked ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                 : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

}  // namespace app
