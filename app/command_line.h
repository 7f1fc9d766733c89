// What the program does with its command line: --version and --help are
// answered before the toolkit starts (they need no display), --precise picks
// the window's mode (app/tuner_mode.h), every other argument is ignored and
// none reaches the toolkit, whose own options would otherwise move, mirror or
// restyle the fixed window. And what it says when
// the toolkit finds no display to start on.
#pragma once

#include <QtGlobal>
#include <optional>
#include <ostream>

namespace app {

// Prints the answer to --version or --help (the first of them given) to out
// and returns the exit status; returns nothing when the window should start.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv, const char* version, std::ostream& out);

// The argument count and vector handed to the toolkit: the program name only.
// The vector must outlive the application object, which keeps a reference.
struct ToolkitArguments {
    explicit ToolkitArguments(int argc, char** argv);
    int argc = 1;
    char* argv[2];
};

// Held for as long as the application object is constructed. Without a
// display it can use, the toolkit aborts with advice to reinstall the
// program, which is wrong; instead one line goes to standard error,
// NoWaylandPluginMessage when the Wayland platform was tried and Qt has no
// plugin for it, else NoDisplayMessage, then a line with the toolkit's own
// reasons, and the program exits with status 1. The toolkit's other messages
// of that time are held back (without a display they would only come before
// those lines) and passed on when this ends.
class ToolkitStart {
public:
    ToolkitStart();
    ~ToolkitStart();
    ToolkitStart(const ToolkitStart&) = delete;
    ToolkitStart& operator=(const ToolkitStart&) = delete;

private:
    QtMessageHandler previous_;
};

extern const char* const NoDisplayMessage;
extern const char* const NoWaylandPluginMessage;

}  // namespace app
