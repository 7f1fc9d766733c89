#include "tools/scan/scan_session.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "measure/cycle.h"
#include "tools/scan/selection_cache.h"

namespace scan {

namespace {

// The window, as far as one block's cycle needs it: a selector that is just an
// item number whose click makes that item's selection the current one.
class Host final : public measure::AutoChoiceHost {
public:
    Host(SelectionCache& selections, int item, WorkerPool& pool)
        : selections_(selections), item_(item), current_(&selections.Select(item, pool)) {}

    int SelectorItemIndex() override { return item_; }
    void SetSelectorItemIndex(int item) override { item_ = item; }
    void ReselectString() override {
        WorkerPool alone(1);
        current_ = &selections_.Select(item_, pool_ ? *pool_ : alone);
    }
    void ProcessMessages() override {}

    measure::SelectionState& Current() const { return *current_; }
    // The threads a string's first selection is built on, while a batch is
    // measured; none outside one.
    void Use(WorkerPool* pool) { pool_ = pool; }

private:
    SelectionCache& selections_;
    int item_;
    WorkerPool* pool_ = nullptr;
    measure::SelectionState* current_;
};

using Grid = long double[measure::Harmonics][measure::Steps];

void CopyGrid(const Grid& from, Grid& to) {
    std::copy(&from[0][0], &from[0][0] + measure::Harmonics * measure::Steps, &to[0][0]);
}

// The tuner's start: tables first, then the selection of the item, every
// reference row on the pool in one pass. Without the automatic choice its
// references are never read, and left unbuilt.
SelectionCache& StartedSelections(const SessionSettings& settings, measure::NoteTables& tables,
                                  SelectionCache& selections, WorkerPool& pool) {
    measure::BuildNoteTable(tables);
    measure::BuildAutoWindows(tables);
    const PoolWork selection = selections.StartBuilding(settings.Item);
    const std::size_t autoRows = settings.Auto ? measure::AutoReferenceRows : 0;
    pool.Run(selection, autoRows,
             [&tables](std::size_t row) { measure::BuildAutoReferenceRow(tables, static_cast<int>(row)); });
    return selections;
}

}  // namespace

struct ScanSession::State {
    State(const SessionSettings& s, WorkerPool& pool)
        : settings(s), selections(tables), host(StartedSelections(s, tables, selections, pool), s.Item, pool) {}

    SessionSettings settings;
    measure::NoteTables tables;
    SelectionCache selections;
    measure::Reading reading;  // BestHarmonic and BestStep 0, as at start
    Host host;
    std::int64_t blocks = 0;
    // Carries its short history from block to block, so it runs in order.
    measure::PrecisePitch precise;
};

ScanSession::ScanSession(const SessionSettings& settings) {
    WorkerPool alone(1);
    state_ = std::make_unique<State>(settings, alone);
}

ScanSession::ScanSession(const SessionSettings& settings, WorkerPool& pool)
    : state_(std::make_unique<State>(settings, pool)) {}

ScanSession::~ScanSession() = default;

int ScanSession::SelectorItem() const { return state_->host.SelectorItemIndex(); }

ScanRow ScanSession::Measure(std::span<const std::int16_t, BlockSamples> block) {
    WorkerPool alone(1);
    return MeasureBlocks(block, alone).front();
}

std::vector<ScanRow> ScanSession::MeasureBlocks(std::span<const std::int16_t> samples, WorkerPool& pool) {
    std::vector<ScanRow> rows = MeasureReadings(samples, pool);
    pool.Run(rows.size(), [&rows](std::size_t b) { DrawRow(rows[b]); });
    return rows;
}

std::vector<ScanRow> ScanSession::MeasureReadings(std::span<const std::int16_t> samples, WorkerPool& pool,
                                                  const PoolWork& alongside) {
    State& st = *state_;
    const std::size_t count = samples.size() / BlockSamples;
    const auto work = [&samples](std::size_t b) { return samples.data() + b * BlockSamples; };
    std::vector<ScanRow> rows(count);
    // The correlations, each with the selection its block was measured with.
    std::vector<const measure::SelectionState*> measuredWith(count);
    const auto correlate = [&](std::size_t b) {
        const measure::SelectionState& selection = *measuredWith[b];
        measure::Reading grid;
        measure::CorrelationGrid(selection, measure::WindowOf(selection, st.tables), work(b), grid);
        CopyGrid(grid.Response, rows[b].Response);
    };

    // The automatic choice: the scores of every block at once, then the
    // string each block is measured with and the one it leaves, in order.
    if (st.settings.Auto) {
        std::vector<std::array<long double, measure::ReferenceStrings>> scores(count);
        pool.Run(alongside, count, [&](std::size_t b) { measure::AutoScores(st.tables, work(b), scores[b].data()); });
        st.host.Use(&pool);
        const struct Unuse {
            Host& host;
            ~Unuse() { host.Use(nullptr); }
        } unuse{st.host};
        for (std::size_t b = 0; b < count; ++b) {
            rows[b].Item = st.host.SelectorItemIndex();
            measuredWith[b] = &st.host.Current();
            measure::FollowAutoChoice(st.host.Current(), scores[b].data(), st.host);
            rows[b].Next = st.host.SelectorItemIndex();
        }
        pool.Run(count, correlate);
    } else {
        for (std::size_t b = 0; b < count; ++b) {
            rows[b].Item = rows[b].Next = st.host.SelectorItemIndex();
            measuredWith[b] = &st.host.Current();
        }
        pool.Run(alongside, count, correlate);
    }

    // The peak keeps its harmonic and step through silence, and the precise
    // reading its history: in order, so the lines are those of one block
    // after another whatever the threads.
    for (std::size_t b = 0; b < count; ++b) {
        ScanRow& row = rows[b];
        if (st.settings.Cents) {
            const measure::PreciseReading precise = st.precise.Feed(work(b), measure::NominalFrequency(row.Item));
            if (precise.Valid) row.Cents = precise.Cents;
        }
        CopyGrid(row.Response, st.reading.Response);
        measure::FindPeak(st.reading);
        measure::ApplySensitivity(st.reading, st.settings.Sensitivity);
        row.Block = st.blocks++;
        row.Harmonic = st.reading.BestHarmonic;
        row.Step = st.reading.BestStep;
        row.Peak = st.reading.PeakResponse;
    }
    return rows;
}

// The meter draws every face afresh from its block's reading alone (the
// needles start from the step, the field is filled whole), so each thread
// draws on a picture of its own.
void DrawRow(ScanRow& row) {
    thread_local meter::MeterState picture;
    measure::Reading reading;
    CopyGrid(row.Response, reading.Response);
    reading.PeakResponse = row.Peak;
    reading.BestHarmonic = row.Harmonic;
    reading.BestStep = row.Step;
    const meter::MeterFace face = meter::DrawMeter(picture, reading, MeterWidth, MeterHeight, nullptr);
    row.Purple = face.PurpleTipX;
    row.Red = face.RedTipX;
    row.Lamp = face.LampShown;
}

std::vector<ScanRow> ScanSamples(std::span<const std::int16_t> samples, const SessionSettings& settings,
                                 unsigned jobs) {
    WorkerPool pool(jobs);
    ScanSession session(settings, pool);
    return session.MeasureBlocks(samples, pool);
}

std::string ExtendedText(long double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.21Lg", value);
    return text;
}

std::string CentsText(const std::optional<long double>& cents) {
    if (!cents) return "-";
    const long double hundredths = std::roundl(*cents * 100.0L);
    char text[64];
    std::snprintf(text, sizeof text, "%+.2Lf", hundredths == 0.0L ? 0.0L : hundredths / 100.0L);
    return text;
}

std::string HeaderLine(bool responses, bool cents) {
    std::string line = "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext";
    if (responses) {
        for (int h = 1; h <= measure::Harmonics; ++h) {
            for (int s = measure::MinStep; s <= measure::MaxStep; ++s) {
                line += "\tr" + std::to_string(h) + (s < 0 ? "-" : "+") + std::to_string(s < 0 ? -s : s);
            }
        }
    }
    if (cents) line += "\tcents";
    return line;
}

std::string RowLine(const ScanRow& row, bool responses, bool cents) {
    std::string line = std::to_string(row.Block);
    const auto add = [&line](const std::string& field) {
        line += '\t';
        line += field;
    };
    add(std::to_string(row.Item));
    add(std::to_string(row.Harmonic));
    add(std::to_string(row.Step));
    add(ExtendedText(row.Peak));
    add(std::to_string(row.Purple));
    add(row.Red ? std::to_string(*row.Red) : "-");
    add(row.Lamp ? "1" : "0");
    add(std::to_string(row.Next));
    if (responses) {
        for (const auto& harmonic : row.Response)
            for (long double r : harmonic) add(ExtendedText(r));
    }
    if (cents) add(CentsText(row.Cents));
    return line;
}

}  // namespace scan
