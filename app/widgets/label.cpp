#include "app/widgets/label.h"

#include <QPainter>
#include <QStyle>

namespace app {

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

Label::Key Label::CurrentKey() const {
    return Key{text(), size(), devicePixelRatioF(), font(), palette().color(foregroundRole()), alignment(), wordWrap()};
}

void Label::paintEvent(QPaintEvent*) {
    const Key key = CurrentKey();
    if (rendered_.isNull() || !(key == renderedKey_)) {
        rendered_ = QImage(size() * key.ratio, QImage::Format_ARGB32_Premultiplied);
        rendered_.setDevicePixelRatio(key.ratio);
        rendered_.fill(Qt::transparent);
        QPainter p(&rendered_);
        p.setFont(font());
        // What QLabel itself draws for plain text.
        const int flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                          (wordWrap() ? Qt::TextWordWrap : 0);
        style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
        renderedKey_ = key;
    }
    QPainter p(this);
    p.drawImage(0, 0, rendered_);
}

}  // namespace app
