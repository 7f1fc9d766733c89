#include "app/widgets/label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <cmath>

namespace app {

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) { setTextFormat(Qt::PlainText); }

void Label::SetWholeLinesOnly(bool whole) {
    wholeLines_ = whole;
    update();
}

Label::Key Label::CurrentKey() const {
    return Key{text(),      size(),     devicePixelRatioF(), font(), palette().color(foregroundRole()),
               alignment(), wordWrap(), wholeLines_};
}

int Label::WholeLinesHeight() const {
    const QRect area = contentsRect();
    // The lines as the painter lays out word-wrapped text: each one begins on
    // a whole pixel, after the one before and the font's leading.
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font()).leading();
    qreal bottom = -leading;
    int height = area.height();
    bool fitted = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        const qreal top = std::ceil(bottom + leading);
        bottom = top + line.height();
        if (bottom > area.height()) {
            // Nothing to keep when not even the first line fits.
            if (fitted) height = static_cast<int>(top);
            break;
        }
        fitted = true;
    }
    layout.endLayout();
    return height;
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
        if (wholeLines_ && wordWrap()) {
            QRect kept = contentsRect();
            kept.setHeight(WholeLinesHeight());
            p.setClipRect(kept);
        }
        style()->drawItemText(&p, contentsRect(), flags, palette(), isEnabled(), text(), foregroundRole());
        renderedKey_ = key;
    }
    QPainter p(this);
    p.drawImage(0, 0, rendered_);
}

}  // namespace app
