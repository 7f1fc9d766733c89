#include "app/hint_switch.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>

namespace app {

HintSwitch::HintSwitch(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

void HintSwitch::SetShowHint(bool show) {
    show_ = show;
    if (!show_) QToolTip::hideText();
}

bool HintSwitch::eventFilter(QObject* watched, QEvent* event) {
    if (!show_ && event->type() == QEvent::ToolTip) return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace app
