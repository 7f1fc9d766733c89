/*
 * Builds test input and runs a program on it. Signals stay full-scale doubles while they are
 * generated, joined or interleaved; ToSamples turns them into 16-bit values, and the writers put
 * either form on disk. Both Run overloads send the program's standard error, and in most setups
 * its output, to fixed names in the scratch folder, so a later run there overwrites those files;
 * the text itself is returned in RunResult. Failures of setup throw std::runtime_error, while a
 * failing program is reported through its exit code.
 */
#include "scan_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. Both Run overloads hand it on, so the child sees
// the test's own environment.
extern char** environ;

namespace scan_test {

namespace fs = std::filesystem;

// The phase comes from the index, not a running sum, so no rounding error builds up; every tone
// starts at phase zero.
std::vector<double> Tone(double f, int rate, std::size_t frames, double amplitude) {
    std::vector<double> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate);
    return v;
}

std::vector<double> Pluck(double f, int rate, std::size_t frames, double amplitude, double decay) {
    std::vector<double> v(frames);
    double norm = 0.0;
    // The sum is 2.45, the most the six weighted sines can reach together, so dividing by it keeps
    // the result within amplitude.
    for (int k = 1; k <= 6; ++k) norm += 1.0 / k;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double x = 0.0;
        // The extra k radians give each partial its own starting phase, so the signal does not
        // begin at zero.
        for (int k = 1; k <= 6; ++k) x += std::sin(2.0 * std::numbers::pi * k * f * t + k) / k;
        v[i] = amplitude * std::exp(-t / decay) * x / norm;
    }
    return v;
}

Samples ToSamples(const std::vector<double>& signal) {
    Samples s(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // Full scale is 32768, so 0.5 becomes 16384 and 0.01 (327.68) becomes 328.
        const double x = static_cast<double>(std::lrint(signal[i] * 32768.0));
        // The range is asymmetric: -1.0 fits as -32768, but 1.0 gives 32768 and is clipped to
        // 32767. Clipping must come before the cast, which could not represent the larger value.
        s[i] = static_cast<std::int16_t>(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
    }
    return s;
}

std::vector<double> Concat(std::initializer_list<std::vector<double>> parts) {
    std::vector<double> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

namespace {

// The caller owns the handle and must sf_close it.
SNDFILE* OpenForWriting(const fs::path& path, int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, a null argument makes libsndfile report the error of the failed open.
    if (!f) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    return f;
}

}  // namespace

void WriteNativeWav(const fs::path& path, const Samples& samples) {
    SNDFILE* f = OpenForWriting(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1);
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    // The result is kept rather than thrown at once, so that the file is closed on the failure
    // path too.
    const bool ok = sf_writef_short(f, samples.data(), n) == n;
    sf_close(f);
    if (!ok) throw std::runtime_error("short write to " + path.string());
}

void WriteAudio(const fs::path& path, int format, int rate, int channels, const std::vector<double>& interleaved) {
    SNDFILE* f = OpenForWriting(path, format, rate, channels);
    // Counts whole frames only: 7 values over 2 channels write 3 frames and leave the last value
    // out.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size()) / channels;
    const bool ok = sf_writef_double(f, interleaved.data(), frames) == frames;
    sf_close(f);
    if (!ok) throw std::runtime_error("short write to " + path.string());
}

std::vector<double> Interleave(const std::vector<std::vector<double>>& channels) {
    // Needs at least one channel. The first sets the frame count, so the others must be no
    // shorter. In stereo, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    const std::size_t n = channels.front().size();
    std::vector<double> v(n * channels.size());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c) v[i * channels.size() + c] = channels[c][i];
    return v;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vadorir-scan-test-XXXXXX").string();
    // mkdtemp creates the folder and replaces the X's in this buffer, so path_ can be set only
    // afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Gives the owner access again in case a test took it away, since entries cannot be removed
    // from a folder without write permission. The error_code overloads keep the destructor from
    // throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// Output goes to files, not pipes, so the program can write any amount while this only waits for
// it to end.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch) {
    const fs::path outPath = scratch / "run.stdout";
    const fs::path errPath = scratch / "run.stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvStore.size() + 1);
    // These pointers refer into argvStore, which must not grow or change from here until the
    // program has started.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The program is taken as a path, without a PATH search. Errors come back as the return value,
    // not in errno.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadBytes(outPath);
    r.err = ReadBytes(errPath);
    return r;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args, const fs::path& scratch,
              const RunSetup& setup) {
    // All strings and the argument array are built before the fork, because allocating memory in
    // the child is not async-signal-safe.
    const std::string outPath = (scratch / "run.stdout").string();
    const std::string errPath = (scratch / "run.stderr").string();
    const std::string inPath = setup.input == RunSetup::Input::File ? setup.inputFile.string() : "/dev/null";

    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvStore.size() + 1);
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the program from inheriting the write end of its own input, which would
    // hide end of file from it. The dup2 copies on 0 to 2 do not carry the flag.
    if (setup.input == RunSetup::Input::Pipe && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Standard output through a pipe for a caller that watches the run.
    const bool watched = static_cast<bool>(setup.whileRunning) && setup.output == RunSetup::Output::Captured;
    int outFds[2] = {-1, -1};
    if (watched && ::pipe2(outFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A program that stops reading early must not take the test down with it.
    ::signal(SIGPIPE, SIG_IGN);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int in = setup.input == RunSetup::Input::Pipe ? pipeFds[0] : ::open(inPath.c_str(), O_RDONLY);
        const int out = watched ? outFds[1]
                        : setup.output == RunSetup::Output::Full
                            ? ::open("/dev/full", O_WRONLY)
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 means the child could not be set up, and 127 below that exec failed. Both
        // reach the caller as ordinary exit codes.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        // Closed only after the dup2 calls, so the program starts with descriptor 1 free and its
        // writes there fail.
        if (setup.output == RunSetup::Output::Closed) ::close(1);
        ::signal(SIGPIPE, SIG_DFL);
        if (setup.addressSpace > 0) {
            // Set in the child, so the test process keeps its own limit. The hard limit is lowered
            // as well, so that an unprivileged program cannot raise it again.
            const struct rlimit limit { setup.addressSpace, setup.addressSpace };
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }

    // If the parent kept this read end, a write after the program had exited would block on a full
    // pipe instead of failing.
    if (setup.input == RunSetup::Input::Pipe) ::close(pipeFds[0]);
    // Without this the read loop below would never see end of file.
    if (watched) ::close(outFds[1]);
    // Runs to its end before inputFile is sent, and standard output is drained only after that.
    if (setup.whileRunning) setup.whileRunning(pid, pipeFds[1], outFds[0]);
    if (setup.input == RunSetup::Input::Pipe) {
        // Small writes, as a program upstream in a pipeline would make them,
        // from a file read a piece at a time: it may be far larger than memory.
        std::ifstream file(setup.inputFile, std::ios::binary);
        std::vector<char> piece(4000);
        bool open = true;
        // A short last read still counts: 10,000 bytes arrive as 4000, 4000 and 2000, then 0 ends
        // the loop. A file that cannot be opened gives 0 at once, so the program sees empty input.
        while (open && file.read(piece.data(), static_cast<std::streamsize>(piece.size())).gcount() > 0) {
            const auto size = static_cast<std::size_t>(file.gcount());
            for (std::size_t at = 0; at < size;) {
                // May take only part of the piece, so at advances by what was accepted. With
                // SIGPIPE ignored, a closed reader shows up as an error here.
                const ssize_t n = ::write(pipeFds[1], piece.data() + at, size - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {  // the program closed its end
                    open = false;
                    break;
                }
                at += static_cast<std::size_t>(n);
            }
        }
        ::close(pipeFds[1]);
    }
    RunResult r;
    if (watched) {
        char piece[65536];
        for (;;) {
            // Returns 0 once every copy of the write end is closed, normally when the program
            // exits.
            const ssize_t n = ::read(outFds[0], piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.out.append(piece, static_cast<std::size_t>(n));
        }
        ::close(outFds[0]);
    }

    int status = 0;
    // Waiting comes after draining, as a program blocked on a full output pipe would never exit.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Full and Closed leave nothing to read back, so out is empty for them.
    if (!watched) r.out = setup.output == RunSetup::Output::Captured ? ReadBytes(outPath) : "";
    r.err = ReadBytes(errPath);
    return r;
}

void WriteLongWav(const fs::path& path, int rate, std::uint64_t frames, const Samples& start) {
    const std::uint64_t dataBytes = 2 * frames;
    // The RIFF size field has 32 bits, which allows at most 2,147,483,629 frames.
    if (dataBytes + 36 > 0xFFFFFFFFull) throw std::runtime_error("too long for a WAV");
    std::string header;
    const auto put32 = [&header](std::uint32_t v) {
        // Low byte first, whatever the host's byte order: 22050 is written as 22 56 00 00 in hex.
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&header](std::uint16_t v) {
        header.push_back(static_cast<char>(v & 0xFF));
        header.push_back(static_cast<char>(v >> 8));
    };
    header += "RIFF";
    // The 44-byte header less the 8 bytes of the RIFF tag and this field, plus the data.
    put32(static_cast<std::uint32_t>(36 + dataBytes));
    header += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(static_cast<std::uint32_t>(rate));
    put32(static_cast<std::uint32_t>(2 * rate));  // bytes per second
    put16(2);                                     // bytes per frame
    put16(16);                                    // bits
    header += "data";
    put32(static_cast<std::uint32_t>(dataBytes));
    for (const std::int16_t v : start) put16(static_cast<std::uint16_t>(v));
    WriteBytes(path, header);
    // The added bytes read as zero, which is silence in 16-bit PCM. For 1000 frames with 3 given
    // samples, the file grows from 50 to 2044 bytes; a start longer than frames is cut to fit the
    // header.
    fs::resize_file(path, 44 + dataBytes);
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // On the last field tab is npos, and substr limits the huge count to the end of the line.
        // Empty fields are kept, so an empty line gives one empty field.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, but blank lines inside are kept: "a", newline, newline,
    // "b", newline gives three entries. Empty text gives none.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace scan_test
