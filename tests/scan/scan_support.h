// Test signals, audio files written with libsndfile, a scratch folder and a
// runner for the real vadorir-scan executable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace scan_test {

using Samples = std::vector<std::int16_t>;

// amplitude * sin(2 pi f t) at `rate`, as values in [-1, 1] of full scale.
std::vector<double> Tone(double f, int rate, std::size_t frames, double amplitude);

// A plucked string: fundamental f and overtones 2f..6f falling off as 1/k,
// decaying exponentially (time constant `decay` seconds) from `amplitude`.
std::vector<double> Pluck(double f, int rate, std::size_t frames, double amplitude, double decay = 1.5);

// Full-scale values to 16-bit samples, rounded and clipped.
Samples ToSamples(const std::vector<double>& signal);

std::vector<double> Concat(std::initializer_list<std::vector<double>> parts);

// A WAV file of 16-bit PCM, mono, 22,050 Hz holding exactly these samples.
void WriteNativeWav(const std::filesystem::path& path, const Samples& samples);

// Any libsndfile format: frames interleaved over `channels`, written from
// full-scale values. format is e.g. SF_FORMAT_WAV | SF_FORMAT_PCM_16.
void WriteAudio(const std::filesystem::path& path, int format, int rate, int channels,
                const std::vector<double>& interleaved);

// Interleaves channels of equal length.
std::vector<double> Interleave(const std::vector<std::vector<double>>& channels);

void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadBytes(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs the program with these arguments, stdin empty, stdout and stderr captured.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch);

// How the program's standard input is given and what it may use.
struct RunSetup {
    enum class Input { Empty, File, Pipe };
    Input input = Input::Empty;
    std::filesystem::path inputFile;  // the file opened as stdin (File), or written into the pipe (Pipe)
    std::size_t addressSpace = 0;     // RLIMIT_AS of the child in bytes, 0 for none
    // Standard output captured, a device that is always full, or closed.
    enum class Output { Captured, Full, Closed };
    Output output = Output::Captured;
    // When set, called once the program runs: with its process id, the end of
    // the pipe to its standard input (Input::Pipe; -1 otherwise), through
    // which it may write before inputFile follows, and the end of a pipe that
    // its captured standard output fills (not read until this returns).
    // Standard error goes to scratch / "run.stderr".
    std::function<void(pid_t pid, int in, int out)> whileRunning;
};

RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& scratch,
              const RunSetup& setup);

// A file of 16-bit mono PCM WAV at any rate, `frames` long: the samples given
// first, then silence up to the length as a sparse file, so that a file of
// many millions of frames costs no time to write.
void WriteLongWav(const std::filesystem::path& path, int rate, std::uint64_t frames, const Samples& start);

std::vector<std::string> Lines(const std::string& text);
// The tab-separated fields of one output line.
std::vector<std::string> Split(const std::string& line);

}  // namespace scan_test
