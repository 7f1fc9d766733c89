#include "tools/scan/options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace scan {

namespace {

constexpr std::array<const char*, 6> ItemNames = {"E2", "A2", "D3", "G3", "B3", "E4"};

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Plain decimal digits only: "+7", " 7", "7.0" and "0x7" are refused rather
// than read as something the user did not mean.
std::optional<int> SmallNumber(const std::string& text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int ParseStringItem(const std::string& text) {
    if (const auto n = SmallNumber(text)) return (*n >= 0 && *n <= 5) ? *n : -1;
    const std::string name = Upper(text);
    for (std::size_t i = 0; i < ItemNames.size(); ++i)
        if (name == ItemNames[i]) return static_cast<int>(i);
    return -1;
}

const char* StringItemName(int item) {
    return (item >= 0 && item < static_cast<int>(ItemNames.size())) ? ItemNames[static_cast<std::size_t>(item)] : "?";
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ScanOptions options;
    std::vector<std::string> files;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }

        const bool takesValue = name == "--string" || name == "--sensitivity" || name == "--jobs";
        const bool isFlag = name == "--auto" || name == "--responses" || name == "--time" || name == "--cents" ||
                            name == "--help" || name == "-h" || name == "--version";
        if (!takesValue && !isFlag) return OptionError{arg + ": unknown option"};
        if (isFlag && inlineValue) return OptionError{name + ": takes no value"};

        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return OptionError{name + ": missing value"};
            }
        }

        if (name == "--help" || name == "-h") return ShowHelp{};
        if (name == "--version") return ShowVersion{};
        if (name == "--auto") {
            options.Auto = true;
        } else if (name == "--responses") {
            options.Responses = true;
        } else if (name == "--time") {
            options.Time = true;
        } else if (name == "--cents") {
            options.Cents = true;
        } else if (name == "--string") {
            const int item = ParseStringItem(value);
            if (item < 0)
                return OptionError{"--string: " + Quoted(value) +
                                   " is not a string item 0 to 5 or E2, A2, D3, G3, B3, E4"};
            options.Item = item;
        } else if (name == "--jobs") {
            const auto n = SmallNumber(value);
            if (!n || *n < 1 || *n > MaxJobs)
                return OptionError{"--jobs: " + Quoted(value) + " is not a whole number from 1 to " +
                                   std::to_string(MaxJobs)};
            options.Jobs = *n;
        } else {
            const auto n = SmallNumber(value);
            if (!n || *n < MinSensitivity || *n > MaxSensitivity)
                return OptionError{"--sensitivity: " + Quoted(value) + " is not a whole number from 1 to 20"};
            options.Sensitivity = *n;
        }
    }

    if (files.empty()) return OptionError{"no FILE given"};
    if (files.size() > 1) return OptionError{Quoted(files[1]) + ": only one FILE is scanned"};
    options.File = files.front();
    return options;
}

std::string UsageText() {
    return "Usage: vadorir-scan [--string ITEM] [--auto] [--sensitivity N] [--responses]\n"
           "                   [--time] [--cents] [--jobs N] FILE\n"
           "Measure an audio file block by block as the Vadorir tuner measures live sound.\n"
           "\n"
           "  --string ITEM      selector item to start with: 0..5 or E2 A2 D3 G3 B3 E4\n"
           "                     (0 = low E ... 5 = high E); default 0\n"
           "  --auto             let the automatic string choice switch the string\n"
           "  --sensitivity N    track bar position 1..20; default 7\n"
           "  --responses        add the 28 correlation responses to every line\n"
           "  --time             start every line with the block's start in seconds\n"
           "  --cents            end every line with the precise reading of the string\n"
           "                     measured, in cents from its nominal pitch (+0.40,\n"
           "                     -1.27), or - where it hears no string\n"
           "  --jobs N           measure on N threads, 1..256; default: every processor\n"
           "                     available (the lines are the same for any N)\n"
           "  -h, --help         show this help and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "FILE is any file libsndfile reads, or - for standard input (a pipe carries\n"
           "every format a file does; it is held in memory, up to 1 GiB). Other than 16-bit\n"
           "mono PCM at 22050 Hz it is mixed to mono, resampled to 22050 Hz and rounded to\n"
           "16 bits (noted on stderr); sample rates from 1000 to 1536000 Hz are read.\n"
           "Every full 2048-sample block gives one tab-separated line:\n"
           "  [time] block item harmonic step peak purple red lamp next [cents]\n"
           "Exit status: 0 on success, 2 on a bad option, an unreadable file or a failure\n"
           "part way, audio that ends before its header's length among them (named on\n"
           "stderr after the lines of the blocks before it).\n";
}

std::string VersionText() { return std::string("vadorir-scan ") + VADORIR_SCAN_VERSION; }

}  // namespace scan
