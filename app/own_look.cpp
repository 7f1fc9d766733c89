#include "app/own_look.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <memory>

namespace app {

namespace {

// The face and size the toolkit gives an application when no desktop says
// otherwise; the form's own fonts take their weight and slant from it.
QFont OwnFont() { return {QStringLiteral("Sans Serif"), 9}; }

}  // namespace

QPalette OwnPalette() {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette standard = fusion->standardPalette();
    QPalette own;
    for (int group = 0; group < QPalette::NColorGroups; ++group)
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto g = static_cast<QPalette::ColorGroup>(group);
            const auto r = static_cast<QPalette::ColorRole>(role);
            own.setBrush(g, r, standard.brush(g, r));
        }
    return own;
}

void UseOwnLook() {
    // Replacing the style undoes what the desktop's style did to the
    // application; the palette and the font are set after it, as a style
    // may set its own on being installed.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette own = OwnPalette();
    QApplication::setPalette(own);
    QToolTip::setPalette(own);
    // Without a class name this also drops the fonts a desktop gave single
    // kinds of widget.
    QApplication::setFont(OwnFont());
}

}  // namespace app
