// latency-probe: the time from a tone's onset to a tuner's in-tune signal, as a
// user sees it. Plays silence, then a tone, into a PulseAudio sink; finds the
// tone's first sample on the sink's monitor (the source the tuners record),
// and polls one pixel of a tuner's window until it turns the given colour.
//
//   latency-probe --window ID --x X --y Y (--lit RRGGBB | --off RRGGBB)
//                 [--trials N] [--hz F] [--tone sine|pluck] [--peak N]
//                 [--sink NAME] [--play-ms MS] [--gap-ms MS] [--timeout-ms MS]
//                 [--onset monitor|playback]
//
// --lit: the signal is on while the pixel has that colour (the lamp's green);
// --off: it is on while the pixel differs from that colour (its idle colour).
// Prints a line a trial and a summary line of key=value pairs (milliseconds).
//
// Why the monitor: the sink renders ahead of its clock by up to its latency,
// and the monitor gets the samples when they are rendered, so a recorder can
// hold the onset earlier than the playback latency the server reports would
// put it. The monitor is where the onset reaches the tuners, so it is timed
// there; the time the playback latency gives is printed beside it.
// --onset playback takes that time instead, and records nothing, so that the
// probe's 5 ms pieces do not set how often the sink renders: with the tuners
// alone it may render in longer ones, up to what their buffers ask.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/pluck.h"

namespace {

[[noreturn]] void Usage() {
    std::fputs(
        "usage: latency-probe --window ID --x X --y Y (--lit RRGGBB | --off RRGGBB)\n"
        "                     [--trials N] [--hz F] [--tone sine|pluck] [--peak N]\n"
        "                     [--sink NAME] [--play-ms MS] [--gap-ms MS] [--timeout-ms MS]\n"
        "                     [--onset monitor|playback]\n",
        stderr);
    std::exit(2);
}

[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "latency-probe: %s\n", what.c_str());
    std::exit(1);
}

double Number(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') Usage();
    return v;
}

unsigned long Unsigned(const char* text, int base) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, base);
    if (end == text || *end != '\0') Usage();
    return v;
}

// Nanoseconds on CLOCK_MONOTONIC.
std::int64_t Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void SleepNs(std::int64_t ns) {
    const timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

constexpr std::int64_t Ms = 1'000'000;

struct Settings {
    Window window = 0;
    int x = -1, y = -1;
    std::uint32_t colour = 0;
    bool litIsColour = true;  // --lit; false for --off
    int trials = 20;
    double hz = bench::OpenStringHz[0];
    bool pluck = false;
    double peak = 12000.0;
    std::string sink = "vadorir_null";
    int playMs = 93;
    int gapMs = 700;
    int timeoutMs = 4000;
    bool monitor = true;  // the onset as the monitor gets it; else from the playback latency
};

Settings Parse(int argc, char** argv) {
    Settings s;
    bool colourGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--window") {
            s.window = Unsigned(value(), 0);
        } else if (a == "--x") {
            s.x = static_cast<int>(Unsigned(value(), 10));
        } else if (a == "--y") {
            s.y = static_cast<int>(Unsigned(value(), 10));
        } else if (a == "--lit" || a == "--off") {
            s.colour = static_cast<std::uint32_t>(Unsigned(value(), 16)) & 0xFFFFFFu;
            s.litIsColour = a == "--lit";
            colourGiven = true;
        } else if (a == "--trials") {
            s.trials = static_cast<int>(Unsigned(value(), 10));
        } else if (a == "--hz") {
            s.hz = Number(value());
        } else if (a == "--tone") {
            const std::string t = value();
            if (t != "sine" && t != "pluck") Usage();
            s.pluck = t == "pluck";
        } else if (a == "--peak") {
            s.peak = Number(value());
        } else if (a == "--sink") {
            s.sink = value();
        } else if (a == "--play-ms") {
            s.playMs = static_cast<int>(Unsigned(value(), 10));
        } else if (a == "--gap-ms") {
            s.gapMs = static_cast<int>(Unsigned(value(), 10));
        } else if (a == "--onset") {
            const std::string o = value();
            if (o != "monitor" && o != "playback") Usage();
            s.monitor = o == "monitor";
        } else if (a == "--timeout-ms") {
            s.timeoutMs = static_cast<int>(Unsigned(value(), 10));
        } else {
            Usage();
        }
    }
    if (s.window == 0 || s.x < 0 || s.y < 0 || !colourGiven || s.trials < 1 || s.playMs < 1 || s.hz <= 0.0) Usage();
    return s;
}

// The tone from its first sample on, long enough for the slowest signal.
std::vector<std::int16_t> MakeTone(const Settings& s) {
    const double seconds = s.timeoutMs / 1000.0 + 1.0;
    std::vector<std::int16_t> tone;
    if (s.pluck) {
        bench::PluckSettings p;
        p.Hz = s.hz;
        p.Seconds = seconds;
        p.Peak = s.peak;
        p.NoiseSeed = 0;  // digital silence before and after, so the onset is exact
        bench::AppendPluck(tone, p);
    } else {
        const auto n = static_cast<std::size_t>(seconds * bench::SampleRate);
        tone.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            tone[i] = static_cast<std::int16_t>(std::lround(
                s.peak * std::sin(2.0 * std::numbers::pi * s.hz * static_cast<double>(i) / bench::SampleRate)));
    }
    return tone;
}

pa_simple* OpenStream(const Settings& s, bool record, int latencyMs) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(bench::SampleRate), 1};
    const auto bytes = static_cast<std::uint32_t>(std::int64_t{latencyMs} * bench::SampleRate / 1000 * 2);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = record ? static_cast<std::uint32_t>(-1) : bytes;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = record ? bytes : static_cast<std::uint32_t>(-1);
    const std::string device = record ? s.sink + ".monitor" : s.sink;
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "latency-probe", record ? PA_STREAM_RECORD : PA_STREAM_PLAYBACK,
                                      device.c_str(), record ? "onset" : "tone", &sampleFormat, nullptr, &attr, &error);
    if (!stream) Die(std::string("cannot open ") + device + ": " + pa_strerror(error));
    return stream;
}

// What the threads share for one trial.
struct Trial {
    std::atomic<bool> toneWanted{false};
    std::atomic<bool> armed{false};          // the monitor looks for an onset
    std::atomic<std::int64_t> onsetNs{0};    // on the monitor
    std::atomic<std::int64_t> nominalNs{0};  // from the playback latency
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
};

// Writes silence, or the tone from its start while it is wanted, in 10 ms
// pieces; the server's buffer paces the writes.
void Play(const Settings& s, const std::vector<std::int16_t>& tone, Trial& trial) {
    pa_simple* out = OpenStream(s, false, s.playMs);
    constexpr std::size_t Piece = bench::SampleRate / 100;
    std::vector<std::int16_t> buffer(Piece);
    std::size_t at = 0;
    bool playing = false;
    while (!trial.stop.load()) {
        const bool wanted = trial.toneWanted.load();
        if (wanted && !playing) {
            // The first sample of this piece is heard after what is queued.
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(out, &error);
            trial.nominalNs.store(Now() + static_cast<std::int64_t>(latency) * 1000);
            at = 0;
        }
        playing = wanted;
        for (std::size_t i = 0; i < Piece; ++i) {
            buffer[i] = playing && at < tone.size() ? tone[at] : 0;
            if (playing) ++at;
        }
        int error = 0;
        if (pa_simple_write(out, buffer.data(), buffer.size() * sizeof buffer[0], &error) < 0) {
            std::fprintf(stderr, "latency-probe: playing: %s\n", pa_strerror(error));
            trial.failed.store(true);
            break;
        }
    }
    pa_simple_free(out);
}

// Reads the monitor in pieces of 5 ms and times the first sound after at
// least 100 ms of digital silence. The newest sample read was rendered the
// stream's latency before the read returned.
void Listen(const Settings& s, Trial& trial) {
    constexpr int PieceMs = 5;
    pa_simple* in = OpenStream(s, true, PieceMs);
    constexpr std::size_t Piece = bench::SampleRate * PieceMs / 1000;
    constexpr std::int64_t QuietSamples = bench::SampleRate / 10;
    std::vector<std::int16_t> buffer(Piece);
    std::int64_t quiet = 0;
    while (!trial.stop.load()) {
        int error = 0;
        if (pa_simple_read(in, buffer.data(), buffer.size() * sizeof buffer[0], &error) < 0) {
            std::fprintf(stderr, "latency-probe: recording: %s\n", pa_strerror(error));
            trial.failed.store(true);
            break;
        }
        const std::int64_t readAt = Now();
        for (std::size_t i = 0; i < Piece; ++i) {
            if (std::abs(int{buffer[i]}) <= 16) {
                ++quiet;
                continue;
            }
            if (quiet >= QuietSamples && trial.armed.load() && trial.onsetNs.load() == 0) {
                const pa_usec_t latency = pa_simple_get_latency(in, &error);
                const auto after = static_cast<std::int64_t>(Piece - 1 - i);
                trial.onsetNs.store(readAt - static_cast<std::int64_t>(latency) * 1000 -
                                    after * 1'000'000'000 / bench::SampleRate);
            }
            quiet = 0;
        }
    }
    pa_simple_free(in);
}

// Reads one pixel of the window as 0xRRGGBB.
class Pixel {
public:
    Pixel(Window window, int x, int y) : window_(window), x_(x), y_(y) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) Die("cannot open the X display");
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, window_, &attributes)) Die("no such window");
        if (x_ >= attributes.width || y_ >= attributes.height) Die("the pixel lies outside the window");
    }
    ~Pixel() { XCloseDisplay(display_); }
    Pixel(const Pixel&) = delete;
    Pixel& operator=(const Pixel&) = delete;

    std::uint32_t Read() {
        XImage* image = XGetImage(display_, window_, x_, y_, 1, 1, AllPlanes, ZPixmap);
        if (!image) Die("cannot read the window's pixel");
        const unsigned long v = XGetPixel(image, 0, 0);
        const std::uint32_t rgb =
            (Channel(v, image->red_mask) << 16) | (Channel(v, image->green_mask) << 8) | Channel(v, image->blue_mask);
        XDestroyImage(image);
        return rgb;
    }

private:
    // One colour channel scaled to 8 bits.
    static std::uint32_t Channel(unsigned long v, unsigned long mask) {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        const unsigned long top = mask >> shift;
        return static_cast<std::uint32_t>(((v & mask) >> shift) * 255u / top);
    }

    Display* display_ = nullptr;
    Window window_;
    int x_, y_;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings s = Parse(argc, argv);
    const std::vector<std::int16_t> tone = MakeTone(s);
    Pixel pixel(s.window, s.x, s.y);
    const auto lit = [&](std::uint32_t rgb) { return (rgb == s.colour) == s.litIsColour; };

    Trial trial;
    std::thread player(Play, std::cref(s), std::cref(tone), std::ref(trial));
    std::thread listener;
    if (s.monitor) listener = std::thread(Listen, std::cref(s), std::ref(trial));
    const auto onsetNs = [&] { return s.monitor ? trial.onsetNs.load() : trial.nominalNs.load(); };

    // Random pauses, so that the onsets fall anywhere in the tuners' blocks.
    std::mt19937 random(20);
    std::uniform_int_distribution<int> extraMs(0, 500);
    std::vector<double> latencies, nominal;
    int missed = 0;
    for (int t = 0; t < s.trials && !trial.failed.load(); ++t) {
        // Silence until the signal has been off for the gap.
        std::int64_t offSince = Now();
        const std::int64_t quietFor = (s.gapMs + extraMs(random)) * Ms;
        const std::int64_t giveUp = Now() + 10 * s.timeoutMs * Ms;
        while (Now() - offSince < quietFor) {
            if (lit(pixel.Read())) offSince = Now();
            if (Now() > giveUp) Die("the signal does not go off in silence");
            SleepNs(2 * Ms);
        }
        trial.onsetNs.store(0);
        trial.nominalNs.store(0);
        trial.armed.store(true);
        trial.toneWanted.store(true);
        const std::int64_t start = Now();
        std::int64_t litAt = 0;
        while (Now() - start < s.timeoutMs * Ms) {
            const std::uint32_t rgb = pixel.Read();
            const std::int64_t seen = Now();
            // Seen before the tone reached the monitor: it did not come from it.
            if (lit(rgb) && onsetNs() != 0) {
                litAt = seen;
                break;
            }
            SleepNs(Ms);
        }
        trial.toneWanted.store(false);
        trial.armed.store(false);
        const std::int64_t onset = onsetNs();
        if (litAt == 0 || onset == 0) {
            ++missed;
            std::printf("trial %d: no signal within %d ms%s\n", t + 1, s.timeoutMs,
                        onset == 0 ? " (the tone did not reach the monitor)" : "");
            continue;
        }
        const double ms = static_cast<double>(litAt - onset) / 1e6;
        const double nominalMs = static_cast<double>(litAt - trial.nominalNs.load()) / 1e6;
        latencies.push_back(ms);
        nominal.push_back(nominalMs);
        if (s.monitor)
            std::printf("trial %d: %.1f ms (from the playback latency's onset: %.1f ms)\n", t + 1, ms, nominalMs);
        else
            std::printf("trial %d: %.1f ms\n", t + 1, ms);
        std::fflush(stdout);
    }
    trial.stop.store(true);
    player.join();
    if (listener.joinable()) listener.join();
    if (trial.failed.load()) return 1;
    if (latencies.empty()) {
        std::printf("trials=%d missed=%d\n", s.trials, missed);
        return 1;
    }
    double sum = 0.0;
    for (double v : latencies) sum += v;
    std::printf("trials=%zu missed=%d median_ms=%.1f min_ms=%.1f max_ms=%.1f mean_ms=%.1f nominal_median_ms=%.1f\n",
                latencies.size(), missed, Median(latencies), *std::min_element(latencies.begin(), latencies.end()),
                *std::max_element(latencies.begin(), latencies.end()), sum / static_cast<double>(latencies.size()),
                Median(nominal));
    return 0;
}
