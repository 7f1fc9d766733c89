// vadorir-scan: the tuner's measurement over the blocks of an audio file, one
// tab-separated line per block on standard output.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/options.h"
#include "tools/scan/scan_session.h"

namespace {

constexpr int ExitFailure = 2;

void Complain(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "vadorir-scan: %s\n", message.c_str());
}

bool PutLine(const std::string& line) {
    return std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF;
}

int Run(const scan::ScanOptions& options) {
    std::string error;
    const auto file = scan::AudioFile::Open(options.File, error);
    if (!file) {
        Complain(options.File + ": " + error);
        return ExitFailure;
    }
    if (const auto note = file->ConversionNote()) Complain(options.File + ": " + *note);

    scan::ScanSession session({options.Item, options.Auto, options.Sensitivity});
    bool written = PutLine(scan::HeaderLine(options.Responses));
    std::array<std::int16_t, scan::BlockSamples> block{};
    std::int64_t blocks = 0;
    for (;;) {
        const auto next = file->ReadBlock(block, error);
        if (next == scan::AudioFile::Next::End) break;
        if (next == scan::AudioFile::Next::Failed) {
            Complain(options.File + ": block " + std::to_string(blocks) + ": " + error);
            return ExitFailure;
        }
        written = PutLine(scan::RowLine(session.Measure(block), options.Responses)) && written;
        ++blocks;
    }
    if (std::fflush(stdout) != 0 || !written) {
        Complain("standard output: write failed");
        return ExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The measurement's arithmetic is defined on the 64-bit significand.
    measure::SetMeasurementPrecision();

    const std::vector<std::string> args(argv + 1, argv + argc);
    const scan::ParseResult parsed = scan::ParseOptions(args);
    if (std::holds_alternative<scan::ShowHelp>(parsed)) {
        std::fputs(scan::UsageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : ExitFailure;
    }
    if (const auto* bad = std::get_if<scan::OptionError>(&parsed)) {
        Complain(bad->Message);
        return ExitFailure;
    }
    return Run(std::get<scan::ScanOptions>(parsed));
}
