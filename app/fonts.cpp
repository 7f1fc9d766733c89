#include "app/fonts.h"

#include <QFont>

namespace app {

void InstallFontSubstitutes() {
    // fontconfig already maps "Arial" and "Times New Roman" to the Liberation
    // faces; the old bitmap UI face has no alias of its own.
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
}

}  // namespace app
