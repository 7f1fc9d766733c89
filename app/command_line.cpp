#include "app/command_line.h"

#include <cstring>

namespace app {

namespace {

constexpr const char* HelpText =
    "Usage: vadorir [--help | --version]\n"
    "\n"
    "A guitar tuner for the six strings in standard tuning (E A D G B E).\n"
    "It records from a capture device and shows in its window how far the\n"
    "played string lies from the selected string's note. It takes no other\n"
    "arguments and reads no files; see vadorir(1).\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the program's version and exit\n";

char ProgramName[] = "vadorir";

}  // namespace

std::optional<int> AnswerCommandLine(int argc, const char* const* argv,
                                     const char* version, std::ostream& out) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            out << "vadorir " << version << '\n';
            return out.good() ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            out << HelpText;
            return out.good() ? 0 : 1;
        }
    }
    return std::nullopt;
}

ToolkitArguments::ToolkitArguments(int count, char** vector) {
    // argv[0] is what the toolkit uses for the application's file path; a
    // program started without it still gets a name.
    argv[0] = count > 0 && vector[0] != nullptr ? vector[0] : ProgramName;
    argv[1] = nullptr;
}

}  // namespace app
