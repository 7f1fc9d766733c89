/*
 * One event filter serves both widgets: a focus change on the focused one schedules a repaint of
 * the drawn one, whose paint event then runs in full before the mark is added on top.
 */
#include "app/accessibility/focus_frame.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

#include "app/accessibility/focus_style.h"

namespace app {

FocusFrame::FocusFrame(QWidget* focused, QWidget* drawn, QMargins hidden)
    : QObject(focused), focused_(focused), drawn_(drawn), hidden_(hidden) {
    focused_->installEventFilter(this);
    if (drawn_ != focused_) drawn_->installEventFilter(this);
}

bool FocusFrame::Shown() const {
    return focused_->hasFocus() && focused_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == focused_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        drawn_->update();
    } else if (watched == drawn_ && event->type() == QEvent::Paint && Shown()) {
        // The control paints itself first, then the mark goes over its edge.
        static_cast<QObject*>(drawn_)->event(event);
        QPainter painter(drawn_);
        DrawFocusMark(&painter, drawn_->rect().marginsRemoved(hidden_));
        // The event was already delivered by hand above; passing it on would paint the control a
        // second time, over the mark.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app
