// A label of the classic kind (plain text, transparent) that keeps its
// rendered caption: the labels lying on the meter are repainted with it ten
// times a second while measuring, and laying their text out afresh each time
// was most of the window's share of the CPU.
#pragma once

#include <QImage>
#include <QLabel>

namespace app {

class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text, QWidget* parent);

    // A word-wrapped caption shows only the lines that fit whole: where the
    // lines do not end on a whole device pixel (at 125 %, 150 %, 250 %, and
    // at 200 % with the larger face drawn there), the next line's tallest
    // letters would show in the bottom rows.
    void SetWholeLinesOnly(bool whole);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Key {
        QString text;
        QSize size;
        qreal ratio = 0;
        QFont font;
        QColor colour;
        Qt::Alignment alignment;
        bool wrap = false;
        bool wholeLines = false;
        bool operator==(const Key&) const = default;
    };
    Key CurrentKey() const;
    // Where the first line that does not fit whole begins, or the height of
    // the contents when every line fits.
    int WholeLinesHeight() const;

    QImage rendered_;
    Key renderedKey_;
    bool wholeLines_ = false;
};

}  // namespace app
