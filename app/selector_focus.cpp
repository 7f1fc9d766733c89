#include "app/selector_focus.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFocusEvent>

namespace app {

SelectorFocus::SelectorFocus(QButtonGroup* group) : QObject(group), group_(group) {
    for (QAbstractButton* button : group_->buttons()) button->installEventFilter(this);
}

bool SelectorFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        QAbstractButton* checked = group_->checkedButton();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && checked != nullptr &&
            checked != watched && checked->isVisible() && checked->isEnabled()) {
            checked->setFocus(reason);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app
