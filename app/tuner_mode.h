// Which face the window starts with: the classic meter, or the precise one
// that shows the note and its cents in the readout and lights the lamp only
// within two cents. Chosen once, by the command line, for the whole run.
#pragma once

namespace app {

enum class TunerMode { Classic, Precise };

inline constexpr const char* PreciseOption = "--precise";

// Precise when any argument is PreciseOption; every other argument is left
// to the command line's own answers or ignored.
TunerMode ModeOfArguments(int argc, const char* const* argv);

}  // namespace app
