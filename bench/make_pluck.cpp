// vadorir-bench-pluck: writes plucked-string tones as 22,050 Hz mono 16-bit
// audio, a WAV file or raw little-endian samples, for the benchmark scripts.
//
//   vadorir-bench-pluck [--hz F[,F...]] [--cents C] [--wander C] [--every S]
//                       [--seconds S] [--peak N] [--raw] OUT|-
//
// The frequencies are plucked in turn, one pluck every S seconds; --wander
// detunes each pluck by a further random amount within +-C cents.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pluck.h"

namespace {

// Shifting the low byte out first makes the output little-endian whatever the host's byte order:
// 22050 (0x5622) in 4 bytes becomes 22 56 00 00.
void PutLe(std::FILE* f, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

[[noreturn]] void Usage() {
    std::fputs(
        "usage: vadorir-bench-pluck [--hz F[,F...]] [--cents C] [--wander C] [--every S]\n"
        "                           [--seconds S] [--peak N] [--raw] OUT|-\n",
        stderr);
    std::exit(2);
}

// The whole text has to parse: an empty string or "2.5x" ends the program through Usage with
// status 2.
double Number(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') Usage();
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<double> hz{bench::OpenStringHz[0]};
    double cents = 0.0, wander = 0.0, every = 2.0, seconds = -1.0, peak = 12000.0;
    bool raw = false;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value it returns, so a branch must call it exactly once; an option
        // at the end of the line ends in Usage.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--hz") {
            // The given list replaces the default low E. An empty argument yields no items and is
            // refused below.
            hz.clear();
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) hz.push_back(Number(item.c_str()));
            if (hz.empty()) Usage();
        } else if (a == "--cents") {
            cents = Number(value());
        } else if (a == "--wander") {
            wander = Number(value());
        } else if (a == "--every") {
            every = Number(value());
        } else if (a == "--seconds") {
            seconds = Number(value());
        } else if (a == "--peak") {
            peak = Number(value());
        } else if (a == "--raw") {
            raw = true;
        } else if (!out && (a == "-" || a[0] != '-')) {
            out = argv[i];
        } else {
            Usage();
        }
    }
    // With an interval of zero the pluck loop would append nothing and never reach total.
    if (!out || every <= 0.0) Usage();
    // A negative length means none was given: the output is then one pluck long.
    if (seconds < 0.0) seconds = every;

    std::vector<std::int16_t> samples;
    const auto total = static_cast<std::size_t>(seconds * bench::SampleRate + 0.5);
    std::uint32_t rng = 12345;
    for (std::size_t k = 0; samples.size() < total; ++k) {
        bench::PluckSettings p;
        // The fixed seed makes each run draw the same detunings. The top 24 bits are scaled to
        // [-1, 1): 0xC00000 gives 0.75, so 0.5, which is 5 cents at a wander of 10.
        rng = rng * 1664525u + 1013904223u;
        const double spread = wander * (static_cast<double>(rng >> 8) / (1u << 24) * 2.0 - 1.0);
        p.Hz = bench::Detuned(hz[k % hz.size()], cents + spread);
        p.Peak = peak;
        // The last pluck is cut to what remains: 5 seconds at one every 2 gives 2, 2 and 1.
        p.Seconds = std::min(every, static_cast<double>(total - samples.size()) / bench::SampleRate);
        p.Phase = 0.7 * static_cast<double>(k);
        // Starts at 1 because AppendPluck takes a seed of 0 as no noise.
        p.NoiseSeed = static_cast<std::uint32_t>(k + 1);
        bench::AppendPluck(samples, p);
    }
    samples.resize(total);

    std::FILE* f = std::strcmp(out, "-") == 0 ? stdout : std::fopen(out, "wb");
    if (!f) {
        std::perror(out);
        return 1;
    }
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    if (!raw) {
        std::fputs("RIFF", f);
        // The size counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of
        // data header, then the samples.
        PutLe(f, 36 + dataBytes, 4);
        std::fputs("WAVEfmt ", f);
        PutLe(f, 16, 4);  // format chunk size
        PutLe(f, 1, 2);   // PCM
        PutLe(f, 1, 2);   // mono
        PutLe(f, bench::SampleRate, 4);
        PutLe(f, bench::SampleRate * 2, 4);  // bytes per second
        PutLe(f, 2, 2);                      // block align
        PutLe(f, 16, 2);                     // bits per sample
        std::fputs("data", f);
        PutLe(f, dataBytes, 4);
    }
    for (const std::int16_t s : samples) PutLe(f, static_cast<std::uint16_t>(s), 2);
    // Buffered write errors may only show up here, so both results decide the exit status; stdout
    // is flushed but not closed.
    if (std::fflush(f) != 0 || (f != stdout && std::fclose(f) != 0)) {
        std::perror(out);
        return 1;
    }
    return 0;
}
