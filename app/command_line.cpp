#include "app/command_line.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace app {

namespace {

constexpr const char* HelpText =
    "Usage: vadorir [--help | --version]\n"
    "       vadorir [--precise]\n"
    "\n"
    "A guitar tuner for the six strings in standard tuning (E A D G B E).\n"
    "It records from a capture device and shows in its window how far the\n"
    "played string lies from the selected string's note. It takes no other\n"
    "arguments and reads no files; see vadorir(1).\n"
    "\n"
    "  --precise  show the note and its cents in the readout; the green lamp\n"
    "             is lit only within 2 cents\n"
    "  --help     print this help and exit\n"
    "  --version  print the program's version and exit\n";

char ProgramName[] = "vadorir";

// A message of the toolkit's start, kept to be passed on later.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

std::mutex HeldLock;
std::vector<HeldMessage> Held;
QtMessageHandler Previous = nullptr;

void PassOnHeld() {
    std::vector<HeldMessage> messages;
    {
        const std::lock_guard<std::mutex> lock(HeldLock);
        messages.swap(Held);
    }
    for (const auto& m : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
        Previous(m.type, context, m.text);
    }
}

// How the toolkit's start failed, in its own words: each platform it tried
// leaves one line, the platform's own warning or, for one it has no plugin
// for, the search's. Its notes that a plugin was found but could not be
// loaded only repeat that, and messages of other kinds are not about the
// display at all.
std::vector<std::string> PlatformReasons() {
    std::vector<std::string> reasons;
    const std::lock_guard<std::mutex> lock(HeldLock);
    for (const auto& m : Held) {
        const bool platform = m.category.rfind("qt.qpa", 0) == 0;
        const bool failure = m.type == QtWarningMsg || m.type == QtCriticalMsg;
        // The Wayland platform reports a failed connection without a category.
        if (!failure || (!platform && m.type != QtCriticalMsg)) continue;
        reasons.push_back(m.text.trimmed().toStdString());
    }
    return reasons;
}

// The Wayland platform was tried but Qt has no plugin for it: the cause,
// unless another platform could have been used.
bool WaylandPluginMissing(const std::vector<std::string>& reasons) {
    for (const auto& r : reasons)
        if (r.rfind("Could not find the Qt platform plugin \"wayland", 0) == 0) return true;
    return false;
}

void TellNoDisplay() {
    const std::vector<std::string> reasons = PlatformReasons();
    std::string text = WaylandPluginMissing(reasons) ? NoWaylandPluginMessage : NoDisplayMessage;
    text += '\n';
    if (!reasons.empty()) {
        text += "vadorir: Qt: ";
        for (std::size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : "; ") + reasons[i];
        text += '\n';
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Every platform named or tried has failed: there is no display.
        // The toolkit's own words for it end in "Reinstalling the
        // application may fix this problem".
        if (text.contains(QLatin1String("no Qt platform plugin"))) {
            TellNoDisplay();
            std::_Exit(1);
        }
        // Some other failure: told as the toolkit tells it, which aborts.
        PassOnHeld();
        Previous(type, context, text);
        return;
    }
    const std::lock_guard<std::mutex> lock(HeldLock);
    Held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

const char* const NoDisplayMessage = "vadorir: cannot open a display: it needs a graphical session (X11 or Wayland)";
const char* const NoWaylandPluginMessage =
    "vadorir: cannot open a display: Qt's Wayland platform is missing; install the qt6-wayland package";

std::optional<int> AnswerCommandLine(int argc, const char* const* argv, const char* version, std::ostream& out) {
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

// The toolkit hands back its default handler when none was installed, so
// previous_ is always one to pass messages on to.
ToolkitStart::ToolkitStart() : previous_(qInstallMessageHandler(HoldMessage)) { Previous = previous_; }

ToolkitStart::~ToolkitStart() {
    qInstallMessageHandler(previous_);
    PassOnHeld();
}

}  // namespace app
