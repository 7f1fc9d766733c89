#include "app/click_filter.h"

#include <QMouseEvent>
#include <QWidget>

namespace app {

ClickFilter::ClickFilter(QWidget* target, std::function<void()> onClick)
    : QObject(target), onClick_(std::move(onClick)) {
    target->installEventFilter(this);
}

bool ClickFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) inDoubleClick_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        // The release that ends a double-click belongs to the double-click.
        if (inDoubleClick_) {
            inDoubleClick_ = false;
            break;
        }
        if (static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) onClick_();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app
