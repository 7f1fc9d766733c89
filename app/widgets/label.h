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
        bool operator==(const Key&) const = default;
    };
    Key CurrentKey() const;

    QImage rendered_;
    Key renderedKey_;
};

}  // namespace app
