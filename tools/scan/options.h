// The command line of vadorir-scan.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace scan {

inline constexpr int MinSensitivity = 1;
inline constexpr int MaxSensitivity = 20;
inline constexpr int MaxJobs = 256;

struct ScanOptions {
    int Item = 0;            // selector item to start with, 0 = low E .. 5 = high E
    bool Auto = false;       // "Auto" checked
    int Sensitivity = 7;     // track bar position
    bool Responses = false;  // print the 28 responses too
    std::string File;        // "-" for standard input
    int Jobs = 0;            // threads to measure on; 0 = every processor available
    bool Time = false;       // start each line with the block's start in seconds
    bool Cents = false;      // end each line with the precise reading in cents
};

struct ShowHelp {};
struct ShowVersion {};

// What is wrong with the command line, as one line without the program's
// name: "--sensitivity: '0' is not a whole number from 1 to 20".
struct OptionError {
    std::string Message;
};

using ParseResult = std::variant<ScanOptions, ShowHelp, ShowVersion, OptionError>;

// args excludes the program name. Options may come before or after FILE;
// "--" ends the options. Values go as "--opt VALUE" or "--opt=VALUE".
ParseResult ParseOptions(const std::vector<std::string>& args);

// The selector item for "0".."5" or a string's name (E2 A2 D3 G3 B3 E4, any
// case); -1 when it is neither.
int ParseStringItem(const std::string& text);

// The selector's note name of an item with its octave: "E2" for 0, "E4" for 5.
const char* StringItemName(int item);

std::string UsageText();

// "vadorir-scan 0.1.0": the program's name and the project's version.
std::string VersionText();

}  // namespace scan
