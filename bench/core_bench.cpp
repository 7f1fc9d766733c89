// What the tuner spends its time on: the tables built at start, the rebuild a
// string selection costs, one block's measurement cycle with and without the
// automatic string choice, the precise reading beside it, and the meter's
// drawing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/pluck.h"
#include "measure/auto_choice.h"
#include "measure/cycle.h"
#include "measure/fpu.h"
#include "measure/note_table.h"
#include "measure/precise_pitch.h"
#include "measure/reading.h"
#include "measure/selection.h"
#include "meter/meter.h"

namespace {

constexpr int Sensitivity = 7;  // the track bar's start position
constexpr int MeterWidth = 161;
constexpr int MeterHeight = 97;
const char* const ItemNames[measure::SelectorItems] = {"E2", "A2", "D3", "G3", "B3", "E4"};

// A window that answers at once and draws nothing: only the measurement's own
// work is timed.
struct QuietHost final : measure::SelectionHost, measure::AutoChoiceHost {
    int item = 0;
    int SelectorItemIndex() override { return item; }
    void SetReadoutText(const std::string& text) override { benchmark::DoNotOptimize(text.data()); }
    void ProcessMessages() override {}
    void SetSelectorItemIndex(int i) override { item = i; }
    void ReselectString() override {}
};

struct QuietLamp final : meter::Lamp {
    void SetVisible(bool visible) override { benchmark::DoNotOptimize(visible); }
};

const measure::NoteTables& Tables() {
    static const auto tables = [] {
        auto t = std::make_unique<measure::NoteTables>();
        measure::BuildNoteTable(*t);
        measure::BuildAutoReferences(*t);
        return t;
    }();
    return *tables;
}

// The selection a click on the item leaves.
std::unique_ptr<measure::SelectionState> SelectedItem(int item) {
    auto state = std::make_unique<measure::SelectionState>();
    QuietHost host;
    host.item = item;
    measure::SelectString(*state, Tables(), host, ".");
    return state;
}

// One block of the item's open string, in tune, 0.3 s after the pluck: the
// string still rings strongly, as when the player watches the needle.
std::array<std::int16_t, 2048> PluckedBlock(int item, double cents = 0.0) {
    bench::PluckSettings p;
    p.Hz = bench::Detuned(bench::OpenStringHz[item], cents);
    p.Seconds = 0.5;
    std::vector<std::int16_t> samples;
    bench::AppendPluck(samples, p);
    std::array<std::int16_t, 2048> block{};
    const std::size_t start = bench::SampleRate * 3 / 10;
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = samples[start + i];
    return block;
}

void PerItem(benchmark::internal::Benchmark* b) {
    b->ArgName("item");
    for (int item = 0; item < measure::SelectorItems; ++item) b->Arg(item);
}

void Label(benchmark::State& state, int item) { state.SetLabel(ItemNames[item]); }

// FormCreate's first step.
void BM_BuildTables(benchmark::State& state) {
    auto tables = std::make_unique<measure::NoteTables>();
    for (auto _ : state) {
        measure::BuildNoteTable(*tables);
        measure::BuildAutoReferences(*tables);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildTables)->Unit(benchmark::kMicrosecond);

// The 28 rows of 2,561 sines a selection writes.
void BM_BuildDetuneTable(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    auto selection = SelectedItem(item);
    for (auto _ : state) {
        measure::BuildDetuneTable(*selection, Tables());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 4 * 7 * measure::DetuneRowLength);
    Label(state, item);
}
BENCHMARK(BM_BuildDetuneTable)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// The whole click: note, readout texts and the rebuild, with a window that
// paints nothing.
void BM_SelectString(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    auto selection = std::make_unique<measure::SelectionState>();
    QuietHost host;
    host.item = item;
    for (auto _ : state) {
        measure::SelectString(*selection, Tables(), host, ".");
        benchmark::ClobberMemory();
    }
    Label(state, item);
}
BENCHMARK(BM_SelectString)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// One cycle on a captured block without "Auto": window, the 28 correlations,
// the peak and the sensitivity threshold.
void BM_MeasureBlock(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    const auto selection = SelectedItem(item);
    const auto block = PluckedBlock(item);
    measure::Reading reading;
    for (auto _ : state) {
        measure::MeasureBlock(*selection, Tables(), block.data(), Sensitivity, reading);
        benchmark::DoNotOptimize(reading);
    }
    const auto window = measure::WindowOf(*selection, Tables());
    // Multiply-and-add pairs: 28 rows over the window.
    state.SetItemsProcessed(state.iterations() * 28 * window.WindowLength);
    Label(state, item);
}
BENCHMARK(BM_MeasureBlock)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// The same cycle with "Auto" checked: the five reference strings scored and
// the choice made on the same block (the selector's move itself is the
// rebuild timed above).
void BM_MeasureBlockAuto(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    auto selection = SelectedItem(item);
    const auto block = PluckedBlock(item);
    measure::Reading reading;
    QuietHost host;
    for (auto _ : state) {
        host.item = item;
        measure::MeasureBlock(*selection, Tables(), block.data(), Sensitivity, reading);
        measure::AutomaticChoice(*selection, Tables(), block.data(), host);
        benchmark::DoNotOptimize(reading);
        benchmark::DoNotOptimize(selection->AutoString);
    }
    Label(state, item);
}
BENCHMARK(BM_MeasureBlockAuto)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// The automatic choice's scores alone; they do not depend on the selection.
void BM_AutoScores(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    const auto block = PluckedBlock(item);
    long double scores[measure::ReferenceStrings];
    std::int32_t chosen = 0;
    for (auto _ : state) {
        measure::AutoScores(Tables(), block.data(), scores);
        chosen = measure::ChooseAutoString(scores, chosen);
        benchmark::DoNotOptimize(chosen);
    }
    Label(state, item);
}
BENCHMARK(BM_AutoScores)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// The precise reading on top of the cycle: one block fed to the processor,
// the item's string plucked slightly out of tune and ringing for four
// seconds, block after block as the loop feeds them (its history and phase
// steps carried over, a fresh pluck when the blocks start again).
void BM_PrecisePitch(benchmark::State& state) {
    const int item = static_cast<int>(state.range(0));
    bench::PluckSettings p;
    p.Hz = bench::Detuned(bench::OpenStringHz[item], 7.0);
    p.Seconds = 4.0;
    std::vector<std::int16_t> samples;
    bench::AppendPluck(samples, p);
    const std::size_t blocks = samples.size() / 2048;
    const long double nominal = measure::NominalFrequency(item);
    measure::PrecisePitch pitch;
    std::size_t next = 0;
    std::int64_t read = 0;
    for (auto _ : state) {
        const measure::PreciseReading reading = pitch.Feed(samples.data() + next * 2048, nominal);
        read += reading.Valid ? 1 : 0;
        benchmark::DoNotOptimize(reading);
        next = (next + 1) % blocks;
    }
    // In the label, not as a counter: the CSV report run-all.sh reads wants
    // every counter in every benchmark.
    const long long percent = 100 * read / std::max<std::int64_t>(1, static_cast<std::int64_t>(state.iterations()));
    state.SetLabel(std::string(ItemNames[item]) + " (" + std::to_string(percent) + " % of blocks read)");
}
BENCHMARK(BM_PrecisePitch)->Apply(PerItem)->Unit(benchmark::kMicrosecond);

// The measuring face for a low E block: in tune (red needle and lamp) and
// detuned by 200 cents (purple needle only); and the idle face.
void BM_DrawMeter(benchmark::State& state) {
    const double cents = static_cast<double>(state.range(0));
    const auto selection = SelectedItem(0);
    const auto block = PluckedBlock(0, cents);
    measure::Reading reading;
    measure::MeasureBlock(*selection, Tables(), block.data(), Sensitivity, reading);
    meter::MeterState face;
    QuietLamp lamp;
    for (auto _ : state) {
        const meter::MeterFace drawn = meter::DrawMeter(face, reading, MeterWidth, MeterHeight, &lamp);
        benchmark::DoNotOptimize(drawn);
        benchmark::DoNotOptimize(face.Picture.Pixels());
    }
    state.SetLabel("step " + std::to_string(reading.BestStep));
}
BENCHMARK(BM_DrawMeter)->ArgName("cents")->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_DrawIdleMeter(benchmark::State& state) {
    meter::MeterState face;
    for (auto _ : state) {
        meter::DrawIdleMeter(face, MeterWidth, MeterHeight);
        benchmark::DoNotOptimize(face.Picture.Pixels());
    }
}
BENCHMARK(BM_DrawIdleMeter)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // As the tuner itself: the measurement's arithmetic on the 64-bit significand.
    measure::SetMeasurementPrecision();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
