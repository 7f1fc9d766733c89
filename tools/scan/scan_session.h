// The tuner's measurement run over recorded blocks instead of live ones: the
// same per-block code as the window's loop (correlation, peak, sensitivity,
// automatic choice, meter), with the state of a freshly started tuner carried
// from block to block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/capture_format.h"
#include "measure/auto_choice.h"
#include "measure/note_table.h"
#include "measure/precise_pitch.h"
#include "measure/reading.h"
#include "measure/selection.h"
#include "meter/meter.h"
#include "tools/scan/worker_pool.h"

namespace scan {

// The capture format's block, as the scan's spans and indices count it.
inline constexpr auto BlockSamples = static_cast<std::size_t>(format::BlockSamples);

// The meter image's designed size; the needle positions are those of this face.
inline constexpr int MeterWidth = 161;
inline constexpr int MeterHeight = 97;

struct SessionSettings {
    int Item = 0;  // selector item the run starts with
    bool Auto = false;
    int Sensitivity = 7;
    bool Cents = false;  // the precise reading too
};

// What one block's cycle left.
struct ScanRow {
    std::int64_t Block = 0;
    int Item = 0;                     // selector item the block was measured with
    std::int32_t Harmonic = 0;        // BestHarmonic after the cycle
    std::int32_t Step = 0;            // BestStep after the cycle, -4 for no signal
    long double Peak = 0.0L;          // PeakResponse
    std::int32_t Purple = 0;          // purple needle's tip x
    std::optional<std::int32_t> Red;  // red needle's tip x, centre step only
    bool Lamp = false;
    int Next = 0;  // selector item after the automatic choice
    // The precise reading of the string measured, in cents from its nominal
    // pitch; none where it hears no string or was not asked for.
    std::optional<long double> Cents;
    long double Response[measure::Harmonics][measure::Steps]{};
};

class ScanSession {
public:
    // Builds the tables and the first selection, on the pool's threads when
    // one is given.
    explicit ScanSession(const SessionSettings& settings);
    ScanSession(const SessionSettings& settings, WorkerPool& pool);
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Runs one measurement cycle on a full block and returns its row.
    ScanRow Measure(std::span<const std::int16_t, BlockSamples> block);

    // Runs the cycles of the consecutive full blocks in `samples` (a trailing
    // partial block is left out) on the pool's threads. The rows, and the
    // state left for the blocks after them, are those of the window's cycle
    // run block after block: the correlations, the automatic choice's scores
    // and the meter's faces depend on their own block alone and run in
    // parallel; what carries from block to block (the string, the peak's
    // harmonic and step) runs in order.
    std::vector<ScanRow> MeasureBlocks(std::span<const std::int16_t> samples, WorkerPool& pool);

    // MeasureBlocks up to the meter, for a caller that draws the faces of one
    // batch while the next is measured: every field of the rows but Purple,
    // Red and Lamp, which DrawRow fills in. `alongside` runs on the pool in
    // the same pass as the first stage, ahead of its blocks.
    std::vector<ScanRow> MeasureReadings(std::span<const std::int16_t> samples, WorkerPool& pool,
                                         const PoolWork& alongside = {});

    int SelectorItem() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The meter's face for a row whose reading is done: the needles' tips and the
// lamp. On any thread; the face depends on the row alone.
void DrawRow(ScanRow& row);

// Runs a session over the consecutive full blocks of samples; a trailing
// partial block is not measured, as a capture buffer only reports done when full.
// Measured on up to `jobs` threads.
std::vector<ScanRow> ScanSamples(std::span<const std::int16_t> samples, const SessionSettings& settings,
                                 unsigned jobs = 1);

// The header line and one block's line, tab-separated, without the newline.
// With cents, a last column of the precise reading.
std::string HeaderLine(bool responses, bool cents = false);
std::string RowLine(const ScanRow& row, bool responses, bool cents = false);

// The precise reading as its column shows it: two decimals with the sign,
// "+0.00" for what rounds to zero, "-" for none.
std::string CentsText(const std::optional<long double>& cents);

// An extended value as C's %.21Lg prints it: enough digits to name the 80-bit
// value exactly.
std::string ExtendedText(long double value);

}  // namespace scan
