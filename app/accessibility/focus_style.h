// A focus mark that can be seen on the maroon window: where the style would
// draw its focus frame, a yellow frame with a black edge inside. Like the
// style's own mark it shows only once the keyboard has moved the focus (Tab,
// or a shortcut), so a window used with the mouse looks exactly as before.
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
};

// The window's style with the focus mark, for widget to use.
void UseFocusMark(QWidget* widget, FocusMarkStyle* style);

}  // namespace app
