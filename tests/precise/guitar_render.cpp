#include "tests/precise/guitar_render.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <numbers>
#include <stdexcept>

namespace precise_test {

namespace {

constexpr int Ticks = 480;  // per quarter note; at 120 bpm 960 a second
constexpr int MidiKey[6] = {40, 45, 50, 55, 59, 64};

void PutVariable(std::string& out, std::uint32_t value) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    while ((value >>= 7) != 0) bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    while (n > 0) out += static_cast<char>(bytes[--n]);
}

void PutBig(std::string& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Track {
    std::string data;
    std::uint32_t last = 0;
    void Event(double seconds, std::initializer_list<int> bytes) {
        const auto tick = static_cast<std::uint32_t>(std::lround(seconds * 2 * Ticks));
        PutVariable(data, tick - last);
        last = tick;
        for (int b : bytes) data += static_cast<char>(b);
    }
};

double NoteStart(std::size_t index) { return 0.5 + static_cast<double>(index) * (NoteSeconds + GapSeconds); }

// One program's notes, one after the other on channel 0, the bend set
// before each key; the bend range stated, not assumed.
std::string MidiFile(int program, const std::vector<const NotePlan*>& notes) {
    Track t;
    t.Event(0, {0xC0, program});
    t.Event(0, {0xB0, 101, 0});
    t.Event(0, {0xB0, 100, 0});
    t.Event(0, {0xB0, 6, 2});
    t.Event(0, {0xB0, 38, 0});
    t.Event(0, {0xB0, 91, 0});  // no reverb send
    t.Event(0, {0xB0, 93, 0});  // no chorus send
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NotePlan& n = *notes[i];
        const int key = MidiKey[n.Item] + n.Semitones;
        const int bend = std::clamp(8192 + static_cast<int>(std::lround(n.Cents * 8192.0 / 200.0)), 0, 16383);
        const double on = NoteStart(i);
        t.Event(on - 0.05, {0xE0, bend & 0x7F, bend >> 7});
        t.Event(on, {0x90, key, 100});
        t.Event(on + NoteSeconds, {0x80, key, 0});
    }
    t.Event(NoteStart(notes.size()), {0xFF, 0x2F, 0x00});
    std::string out = "MThd";
    PutBig(out, 6, 4);
    PutBig(out, 0, 2);
    PutBig(out, 1, 2);
    PutBig(out, Ticks, 2);
    out += "MTrk";
    PutBig(out, static_cast<std::uint32_t>(t.data.size()), 4);
    return out + t.data;
}

std::vector<double> ReadMono(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path);
    if (info.samplerate != Rate) {
        sf_close(file);
        throw std::runtime_error(path + ": rendered at " + std::to_string(info.samplerate) + " Hz");
    }
    std::vector<double> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_double(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<double> mono(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        double sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        mono[i] = sum / info.channels;
    }
    return mono;
}

// A stretch of samples with the Hann window applied once, for the many
// frequencies its spectrum is looked at.
class Stretch {
public:
    Stretch(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to) : windowed_(to - from) {
        const double n = static_cast<double>(to - from);
        for (std::size_t i = 0; i < windowed_.size(); ++i)
            windowed_[i] =
                (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / n)) * x[from + i];
    }
    double Magnitude(double hz) const {
        const double w = 2.0 * std::numbers::pi * hz / Rate;
        const std::complex<double> turn = std::polar(1.0, -w);
        double re = 0;
        double im = 0;
        // Restarted every 1,024 samples, so the rotation's rounding stays small.
        for (std::size_t start = 0; start < windowed_.size(); start += 1024) {
            std::complex<double> z = std::polar(1.0, -w * static_cast<double>(start));
            const std::size_t end = std::min(windowed_.size(), start + 1024);
            for (std::size_t i = start; i < end; ++i) {
                re += windowed_[i] * z.real();
                im += windowed_[i] * z.imag();
                z *= turn;
            }
        }
        return std::hypot(re, im);
    }

private:
    std::vector<double> windowed_;
};

struct PeakFound {
    double Hz = 0;
    double Magnitude = 0;
};

// The spectrum's maximum within `cents` of nearHz: a grid of `step` cents,
// then a golden section over a step either side, to a ten-millionth.
PeakFound StrongestNear(const Stretch& x, double nearHz, int cents, int step) {
    PeakFound best{nearHz, -1.0};
    for (int c = -cents; c <= cents; c += step) {
        const double hz = nearHz * std::exp2(c / 1200.0);
        const double m = x.Magnitude(hz);
        if (m > best.Magnitude) best = {hz, m};
    }
    double lo = best.Hz * std::exp2(-step / 1200.0);
    double hi = best.Hz * std::exp2(step / 1200.0);
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo);
    double b = lo + g * (hi - lo);
    double ma = x.Magnitude(a);
    double mb = x.Magnitude(b);
    while (hi - lo > best.Hz * 1e-7) {
        if (ma > mb) {
            hi = b;
            b = a;
            mb = ma;
            a = hi - g * (hi - lo);
            ma = x.Magnitude(a);
        } else {
            lo = a;
            a = b;
            ma = mb;
            b = lo + g * (hi - lo);
            mb = x.Magnitude(b);
        }
    }
    return {0.5 * (lo + hi), std::max(ma, mb)};
}

// Partials 2 to 4 near their places on nearHz's series: their common spacing,
// each weighted by its power.
double OvertoneSpacing(const Stretch& x, double nearHz, int cents, int step) {
    double sum = 0;
    double weights = 0;
    for (int k = 2; k <= TruthPartials; ++k) {
        const PeakFound p = StrongestNear(x, k * nearHz, cents, step);
        sum += p.Magnitude * p.Magnitude * p.Hz / k;
        weights += p.Magnitude * p.Magnitude;
    }
    return sum / weights;
}

}  // namespace

double OpenStringHz(int item) { return 440.0 * std::exp2((MidiKey[item] - 69) / 12.0); }

const char* SoundFont() { return "/usr/share/sounds/sf2/FluidR3_GM.sf2"; }

std::string MissingRenderer() {
    if (std::system("command -v fluidsynth >/dev/null 2>&1") != 0) return "fluidsynth is not installed";
    if (!std::filesystem::exists(SoundFont())) return std::string(SoundFont()) + " is missing (fluid-soundfont-gm)";
    return "";
}

struct Pitch {
    double Hz = 0;
    bool FundamentalAlone = true;
};

Pitch PitchNear(const Stretch& x, double nearHz, int cents) {
    const PeakFound fundamental = StrongestNear(x, nearHz, cents, 2);
    // Whether the fundamental is weak needs only a partial's height, not its
    // place to a ten-millionth: a 4-cent grid.
    double strongest = fundamental.Magnitude;
    for (int k = 2; k <= TruthPartials; ++k)
        for (int c = -20; c <= 20; c += 4)
            strongest = std::max(strongest, x.Magnitude(k * fundamental.Hz * std::exp2(c / 1200.0)));
    if (fundamental.Magnitude >= WeakFundamental * strongest) return {fundamental.Hz, true};
    // A fundamental lost under the overtones (an overdriven amplifier's):
    // their spacing instead.
    return {OvertoneSpacing(x, fundamental.Hz, 20, 2), false};
}

void FindNotePitch(RenderedNote& note, std::size_t from, std::size_t to, double nearHz) {
    const Pitch p = PitchNear(Stretch(note.Samples, from, to), nearHz, 80);
    note.TrueHz = p.Hz;
    note.FundamentalAlone = p.FundamentalAlone;
}

double StretchPitchHz(const RenderedNote& note, std::size_t from, std::size_t to) {
    return PitchNear(Stretch(note.Samples, from, to), note.TrueHz, 16).Hz;
}

namespace {

void RenderProgram(const std::vector<NotePlan>& notes, int program, const std::vector<std::size_t>& indices,
                   const std::string& folder, std::vector<RenderedNote>& out) {
    std::vector<const NotePlan*> plans;
    plans.reserve(indices.size());
    for (std::size_t i : indices) plans.push_back(&notes[i]);
    const std::string base = folder + "/program-" + std::to_string(program);
    {
        std::ofstream midi(base + ".mid", std::ios::binary);
        midi << MidiFile(program, plans);
    }
    const std::string command = "fluidsynth -n -i -q -R 0 -C 0 -g 0.5 -r " + std::to_string(Rate) +
                                " -O float -T wav -F '" + base + ".wav' '" + SoundFont() + "' '" + base + ".mid' >'" +
                                base + ".log' 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("fluidsynth failed: see " + base + ".log");
    const std::vector<double> mono = ReadMono(base + ".wav");
    for (std::size_t k = 0; k < indices.size(); ++k) {
        RenderedNote& note = out[indices[k]];
        note.Plan = *plans[k];
        const auto on = static_cast<std::size_t>(std::lround(NoteStart(k) * Rate));
        const auto from = on - static_cast<std::size_t>(LeadSeconds * Rate);
        const auto to = on + static_cast<std::size_t>(NoteSeconds * Rate);
        if (to > mono.size()) throw std::runtime_error(base + ".wav ends early");
        double peak = 0;
        for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(mono[i]));
        if (peak <= 0) throw std::runtime_error(base + ".wav: a silent note");
        const double gain = 32767.0 * std::pow(10.0, -12.0 / 20.0) / peak;
        note.Samples.reserve(to - from);
        for (std::size_t i = from; i < to; ++i)
            note.Samples.push_back(static_cast<std::int16_t>(std::lround(mono[i] * gain)));
        const double expected =
            OpenStringHz(note.Plan.Item) * std::exp2(note.Plan.Semitones / 12.0 + note.Plan.Cents / 1200.0);
        const auto lead = static_cast<std::size_t>(LeadSeconds * Rate);
        FindNotePitch(note, lead + static_cast<std::size_t>(SustainAfter * Rate), note.Samples.size(), expected);
    }
}

}  // namespace

std::vector<RenderedNote> RenderNotes(const std::vector<NotePlan>& notes, const std::string& folder) {
    std::map<int, std::vector<std::size_t>> byProgram;
    for (std::size_t i = 0; i < notes.size(); ++i) byProgram[notes[i].Program].push_back(i);
    std::vector<RenderedNote> out(notes.size());
    // One program's notes on each of a few threads: fluidsynth's start
    // (the sound font read whole) and the truths take most of the time.
    std::vector<std::future<void>> runs;
    runs.reserve(byProgram.size());
    for (const auto& entry : byProgram) {
        runs.push_back(std::async(std::launch::async, [&, program = entry.first, &indices = entry.second] {
            RenderProgram(notes, program, indices, folder, out);
        }));
    }
    for (auto& run : runs) run.get();
    return out;
}

}  // namespace precise_test
