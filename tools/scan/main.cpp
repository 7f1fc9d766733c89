// vadorir-scan: the tuner's measurement over the blocks of an audio file, one
// tab-separated line per block on standard output.
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "measure/fpu.h"
#include "tools/scan/audio_file.h"
#include "tools/scan/block_time.h"
#include "tools/scan/options.h"
#include "tools/scan/output_streams.h"
#include "tools/scan/pipeline.h"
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

    scan::ScanSession session({options.Item, options.Auto, options.Sensitivity});
    // One team of threads for the whole run.
    scan::WorkerPool pool(options.Jobs > 0 ? static_cast<unsigned>(options.Jobs) : scan::AvailableProcessors());
    bool written =
        PutLine(options.Time ? std::string(scan::BlockStartHeader) + "\t" + scan::HeaderLine(options.Responses)
                             : scan::HeaderLine(options.Responses));

    // Blocks are read, measured and written a batch at a time: enough blocks
    // to keep every thread busy, few enough that lines keep coming on a long
    // file and that little is read ahead of what has been written.
    constexpr std::size_t BatchBlocks = 512;
    struct Batch {
        std::vector<std::int16_t> samples = std::vector<std::int16_t>(BatchBlocks * scan::BlockSamples);
        std::size_t filled = 0;
        std::vector<scan::ScanRow> rows;
        std::vector<std::string> lines;
    };
    Batch batches[2];
    std::int64_t blocksRead = 0;
    std::optional<std::string> failure;

    scan::PipelineStages stages;
    stages.read = [&](int slot) {
        Batch& batch = batches[slot];
        batch.filled = 0;
        std::string why;
        const scan::QuietLibraries quiet;
        while (batch.filled < BatchBlocks) {
            const auto block =
                std::span(batch.samples).subspan(batch.filled * scan::BlockSamples).first<scan::BlockSamples>();
            const auto next = file->ReadBlock(block, why);
            if (next == scan::AudioFile::Next::Block) {
                ++batch.filled;
                ++blocksRead;
                continue;
            }
            if (next == scan::AudioFile::Next::Failed) failure = "block " + std::to_string(blocksRead) + ": " + why;
            return false;
        }
        return true;
    };
    stages.measure = [&](int slot, int before, const std::function<void()>& ready) {
        // The faces and lines of the batch before, then its blocks' own.
        scan::PoolWork finish;
        std::atomic<std::size_t> finishing = 0;
        if (before >= 0) {
            Batch& done = batches[before];
            done.lines.resize(done.rows.size());
            finish.count = done.rows.size();
            finish.work = [&](std::size_t i) {
                scan::ScanRow& row = done.rows[i];
                scan::DrawRow(row);
                std::string line = scan::RowLine(row, options.Responses);
                done.lines[i] = options.Time ? scan::BlockStartText(row.Block) + "\t" + line : std::move(line);
                if (finishing.fetch_add(1, std::memory_order_acq_rel) + 1 == finish.count) ready();
            };
            if (finish.count == 0) ready();
        }
        if (slot < 0) {
            pool.Run(finish.count, finish.work);
            return;
        }
        Batch& batch = batches[slot];
        batch.rows =
            session.MeasureReadings(std::span(batch.samples).first(batch.filled * scan::BlockSamples), pool, finish);
    };
    stages.write = [&](int slot) {
        Batch& batch = batches[slot];
        for (const std::string& line : batch.lines) written = PutLine(line) && written;
        progress.Blocks += static_cast<std::int64_t>(batch.filled);
    };
    scan::RunPipeline(stages);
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
