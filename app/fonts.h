// The window's fonts go by their classic names; these map the one that Linux
// systems lack to a face of matching metrics.
#pragma once

namespace app {
void InstallFontSubstitutes();
}
