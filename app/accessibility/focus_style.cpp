/*
 * Replaces the look of keyboard focus with a two-colour frame. The overrides single out the focus
 * rectangle, push buttons and sliders, and hand other elements to the base style unchanged. A
 * focused button or slider is drawn from a copy of its option without the focus flag, then
 * DrawFocusMark goes over the same rect.
 */
#include "app/accessibility/focus_style.h"

#include <QPainter>
#include <QStyleOption>
#include <QWidget>

namespace app {

namespace {

bool KeyboardFocus(const QStyleOption* option) {
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

}  // namespace

void DrawFocusMark(QPainter* painter, const QRect& rect) {
    // A one-pixel pen outlines one pixel more than the rectangle's size, so a 20 by 10 rect is
    // drawn as 19 by 9 to stay inside.
    const QRect r = rect.adjusted(0, 0, -1, -1);
    if (r.width() < 1 || r.height() < 1) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QColor(255, 255, 0), 1));
    painter->drawRect(r);
    // At 3 by 3 the inner frame is still 1 by 1; at 2 nothing would be left.
    if (r.width() > 2 && r.height() > 2) {
        painter->setPen(QPen(QColor(0, 0, 0), 1));
        painter->drawRect(r.adjusted(1, 1, -1, -1));
    }
    painter->restore();
}

FocusMarkStyle::FocusMarkStyle(QStyle* base) : QProxyStyle(base) {}

// Check boxes and radio buttons draw their focus through this element.
void FocusMarkStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (element == PE_FrameFocusRect && (option->state & State_KeyboardFocusChange))
        DrawFocusMark(painter, option->rect);
    else
        QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// Push buttons and sliders show focus in their own way, or not at all: they
// are drawn unfocused and get the mark on top.
void FocusMarkStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || button == nullptr || !KeyboardFocus(option)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionButton plain = *button;
    // Without the flag the base style adds no focus look of its own under the mark.
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawControl(element, &plain, painter, widget);
    DrawFocusMark(painter, option->rect);
}

void FocusMarkStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                        const QWidget* widget) const {
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || slider == nullptr || !KeyboardFocus(option)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    QStyleOptionSlider plain = *slider;
    plain.state &= ~State_HasFocus;
    QProxyStyle::drawComplexControl(control, &plain, painter, widget);
    DrawFocusMark(painter, option->rect);
}

// setStyle takes no ownership, so the style must stay alive while the widget uses it.
void UseFocusMark(QWidget* widget, FocusMarkStyle* style) { widget->setStyle(style); }

}  // namespace app
