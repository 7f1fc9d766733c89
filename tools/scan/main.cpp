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

// A file's name as a message shows it: control characters (a terminal's
// escapes, a newline) as \xHH, so that a name cannot act on the terminal or
// break the message into lines. Writes into `to` (at least 4 times the
// text's length and one more), without allocating.
void Printable(const char* text, char* to) {
    static const char hex[] = "0123456789abcdef";
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
        const bool c1 = p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F;
        if (*p >= 0x20 && *p != 0x7F && !c1) {
            *to++ = static_cast<char>(*p);
            continue;
        }
        for (int k = 0; k < (c1 ? 2 : 1); ++k) {
            *to++ = '\\';
            *to++ = 'x';
            *to++ = hex[p[k] >> 4];
            *to++ = hex[p[k] & 15];
        }
        if (c1) ++p;
    }
    *to = '\0';
}

std::string Printable(const std::string& text) {
    std::string shown(4 * text.size() + 1, '\0');
    Printable(text.c_str(), shown.data());
    shown.resize(std::char_traits<char>::length(shown.c_str()));
    return shown;
}

void Complain(const std::string& message) {
    if (rowsOut) std::fflush(rowsOut);
    std::fprintf(stderr, "vadorir-scan: %s\n", Printable(message).c_str());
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
        file = scan::AudioFile::Open(options.File, error, {options.RawRate, options.RawChannels});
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

    // A stream's rows go out as they are measured; a file's in the stream's buffer.
    const bool streaming = file->Streaming();
    const auto scan = streaming ? scan::ScanAsItArrives : scan::ScanInBatches;
    // A stream may never end: one whose rows cannot be written stops there.
    struct OutputFailed {};
    std::optional<std::string> failure;
    try {
        failure = scan(
            *file, {options.Item, options.Auto, options.Sensitivity, options.Cents}, pool,
            {options.Responses, options.Time, options.Cents},
            [&written, streaming](const std::string& line) {
                written = PutLine(line) && (!streaming || std::fflush(rowsOut) == 0) && written;
                if (streaming && !written) throw OutputFailed{};
            },
            progress.Blocks);
    } catch (const OutputFailed&) {
        Complain("standard output: write failed");
        return ExitFailure;
    }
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
    // The name shown as Printable shows it, in room taken before the run.
    static char shown[4 * 4096 + 1];
    const std::string& name = options.File;
    if (name.size() < 4096) Printable(name.c_str(), shown);
    const char* file = name == scan::StandardInput ? "standard input" : name.size() < 4096 ? shown : "FILE";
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
