// What the program does with its command line: --version and --help are
// answered before the toolkit starts (they need no display), every other
// argument is ignored and none reaches the toolkit, whose own options would
// otherwise move, mirror or restyle the fixed window.
#pragma once

#include <optional>
#include <ostream>

namespace app {

// Prints the answer to --version or --help (the first of them given) to out
// and returns the exit status; returns nothing when the window should start.
std::optional<int> AnswerCommandLine(int argc, const char* const* argv,
                                     const char* version, std::ostream& out);

// The argument count and vector handed to the toolkit: the program name only.
// The vector must outlive the application object, which keeps a reference.
struct ToolkitArguments {
    explicit ToolkitArguments(int argc, char** argv);
    int argc = 1;
    char* argv[2];
};

}  // namespace app
