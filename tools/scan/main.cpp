// vadorir-scan: the tuner's measurement over the blocks of an audio file, one
// tab-separated line per block on standard output.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/batch_scan.h"
#include "tools/scan/block_time.h"
#include "tools/scan/options.h"
#include "tools/scan/output_streams.h"
#include "tools/scan/scan_session.h"
#include "tools/scan/worker_pool.h"

namespace {

constexpr int ExitFailure = 2;

// Where the rows go: a copy of standard output that no library writes to.
std::FILE* rowsOut = nullptr;

// What a message names the input as.
std::string InputName(const std::string& file) { return file == scan::StandardInput ? "standard input" : file; }

void Complain(const std::string& message) {
    if (rowsOut) std::fflush(rowsOut);
    std::fprintf(stderr, "vadorir-scan: %s\n", message.c_str());
}

bool PutLine(const std::string& line) {
    return rowsOut && std::fputs(line.c_str(), rowsOut) >= 0 && std::fputc('\n', rowsOut) != EOF;
}

// How far a run got, for the line that says where it stopped.
struct Progress {
    std::int64_t Blocks = 0;
    bool Opened = false;
};

int Run(const scan::ScanOptions& options, Progress& progress) {
    const std::string name = InputName(options.File);
    std::string error;
    std::unique_ptr<scan::AudioFile> file;
    {
        const scan::QuietLibraries quiet;
        file = scan::AudioFile::Open(options.File, error);
    }
    if (!file) {
        Complain(name + ": " + error);
        return ExitFailure;
    }
    progress.Opened = true;
    if (const auto note = file->ConversionNote()) Complain(name + ": " + *note);

    // One team of threads for the whole run.
    scan::WorkerPool pool(options.Jobs > 0 ? static_cast<unsigned>(options.Jobs) : scan::AvailableProcessors());
    bool written = PutLine(options.Time ? std::string(scan::BlockStartHeader) + "\t" +
                                              scan::HeaderLine(options.Responses, options.Cents)
                                        : scan::HeaderLine(options.Responses, options.Cents));

    const auto failure = scan::ScanInBatches(
        *file, {options.Item, options.Auto, options.Sensitivity, options.Cents}, pool,
        {options.Responses, options.Time, options.Cents},
        [&written](const std::string& line) { written = PutLine(line) && written; }, progress.Blocks);
    if (failure) {
        Complain(name + ": " + *failure);
        return ExitFailure;
    }
    {
        const scan::QuietLibraries quiet;
        file.reset();
    }
    if (!rowsOut || std::fflush(rowsOut) != 0 || !written) {
        Complain("standard output: write failed");
        return ExitFailure;
    }
    return 0;
}

// The one line for a run that ran out of memory or met another exception,
// written without allocating.
int Stopped(const scan::ScanOptions& options, const Progress& progress, const char* what) {
    if (rowsOut) std::fflush(rowsOut);
    const char* file = options.File == scan::StandardInput ? "standard input" : options.File.c_str();
    if (progress.Opened)
        std::fprintf(stderr, "vadorir-scan: %s: block %" PRId64 ": %s\n", file, progress.Blocks, what);
    else if (*file)
        std::fprintf(stderr, "vadorir-scan: %s: %s\n", file, what);
    else
        std::fprintf(stderr, "vadorir-scan: %s\n", what);
    return ExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything can print: the rows get standard output to themselves.
    rowsOut = scan::ClaimStandardOutput();

    // The measurement's arithmetic is defined on the 64-bit significand.
    measure::SetMeasurementPrecision();

    scan::ScanOptions options;
    Progress progress;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        const scan::ParseResult parsed = scan::ParseOptions(args);
        if (std::holds_alternative<scan::ShowHelp>(parsed) || std::holds_alternative<scan::ShowVersion>(parsed)) {
            const bool ok = PutLine(std::holds_alternative<scan::ShowHelp>(parsed)
                                        ? scan::UsageText().substr(0, scan::UsageText().size() - 1)
                                        : scan::VersionText());
            if (ok && std::fflush(rowsOut) == 0) return 0;
            Complain("standard output: write failed");
            return ExitFailure;
        }
        if (const auto* bad = std::get_if<scan::OptionError>(&parsed)) {
            Complain(bad->Message);
            return ExitFailure;
        }
        options = std::get<scan::ScanOptions>(parsed);
        return Run(options, progress);
    } catch (const std::bad_alloc&) {
        return Stopped(options, progress, "out of memory");
    } catch (const std::exception& e) {
        return Stopped(options, progress, e.what());
    }
}
