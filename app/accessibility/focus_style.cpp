#include "app/accessibility/focus_style.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace app {

FocusMarkStyle::FocusMarkStyle(QStyle* base) : QProxyStyle(base) {}

void FocusMarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameFocusRect || !(option->state & State_KeyboardFocusChange)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRect r = option->rect.adjusted(0, 0, -1, -1);
    if (r.width() < 1 || r.height() < 1) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(255, 255, 0), 1));
    painter->drawRect(r);
    if (r.width() > 2 && r.height() > 2) {
        painter->setPen(QPen(QColor(0, 0, 0), 1));
        painter->drawRect(r.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

void UseFocusMark(QWidget* widget, FocusMarkStyle* style) { widget->setStyle(style); }

}  // namespace app
