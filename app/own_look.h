// The window's look is its own: the fixed form is laid out pixel by pixel for
// one style and one set of colours, and a desktop's style (QT_STYLE_OVERRIDE,
// a platform theme's choice), palette or font would clip its captions, merge
// its radio circles or put grey text on grey. So it always draws with Fusion,
// Fusion's own palette and one application font, whatever the desktop asks.
#pragma once

#include <QPalette>

namespace app {

// Fusion's standard palette with every role of every group set, so that
// nothing of it is taken from a desktop's palette.
QPalette OwnPalette();

// Puts the application on Fusion, OwnPalette and its one font; called once
// the application object exists, before any window is made.
void UseOwnLook();

}  // namespace app
