// A focus mark that can be seen on the maroon window: a yellow frame with a
// black edge inside, where the style puts its focus frame. Like the style's
// own mark it shows only once the keyboard has moved the focus (Tab, or a
// shortcut), so a window used with the mouse looks exactly as before.
#pragma once

#include <QProxyStyle>

namespace app {

class FocusMarkStyle : public QProxyStyle {
    Q_OBJECT
public:
    // Draws everything else as `base` does; takes ownership of it.
    explicit FocusMarkStyle(QStyle* base);
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

// The mark itself, on the edge of rect.
void DrawFocusMark(QPainter* painter, const QRect& rect);

// Lets widget draw with the focus mark.
void UseFocusMark(QWidget* widget, FocusMarkStyle* style);

}  // namespace app
