// vadorir-scan: the tuner's measurement over the blocks of an audio file, one
// tab-separated line per block on standard output.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/options.h"
#include "tools/scan/parallel_for.h"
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
    const unsigned jobs =
        options.Jobs > 0 ? static_cast<unsigned>(options.Jobs) : scan::AvailableProcessors();
    bool written = PutLine(scan::HeaderLine(options.Responses));

    // Blocks are read and measured a batch at a time: enough blocks to keep
    // every thread busy, few enough that lines keep coming on a long file.
    constexpr std::size_t BatchBlocks = 1024;
    std::vector<std::int16_t> batch(BatchBlocks * scan::BlockSamples);
    std::int64_t blocks = 0;
    bool ended = false;
    while (!ended) {
        std::size_t filled = 0;
        std::optional<std::string> failure;
        while (filled < BatchBlocks) {
            const auto block =
                std::span(batch).subspan(filled * scan::BlockSamples).first<scan::BlockSamples>();
            const auto next = file->ReadBlock(block, error);
            if (next == scan::AudioFile::Next::Block) {
                ++filled;
                continue;
            }
            if (next == scan::AudioFile::Next::Failed)
                failure = "block " + std::to_string(blocks + static_cast<std::int64_t>(filled)) +
                          ": " + error;
            ended = true;
            break;
        }
        const auto rows =
            session.MeasureBlocks(std::span(batch).first(filled * scan::BlockSamples), jobs);
        for (const auto& row : rows)
            written = PutLine(scan::RowLine(row, options.Responses)) && written;
        blocks += static_cast<std::int64_t>(filled);
        if (failure) {
            Complain(options.File + ": " + *failure);
            return ExitFailure;
        }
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
