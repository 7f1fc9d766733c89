#include "tools/scan/scan_session.h"

#include <cstdio>

#include "measure/cycle.h"

namespace scan {

namespace {

// A file has no readout to show; the separator only shapes that text.
const std::string ReadoutSeparator = ".";

// The window, as far as one block's cycle needs it: a selector that is just an
// item number, a readout nobody sees and no messages to process.
class Host final : public measure::SelectionHost, public measure::AutoChoiceHost {
public:
    Host(measure::SelectionState& selection, const measure::NoteTables& tables, int item)
        : selection_(selection), tables_(tables), item_(item) {}

    int SelectorItemIndex() override { return item_; }
    void SetSelectorItemIndex(int item) override { item_ = item; }
    void SetReadoutText(const std::string&) override {}
    void ProcessMessages() override {}
    void RadioGroup1Click() override {
        measure::RadioGroup1Click(selection_, tables_, *this, ReadoutSeparator);
    }

private:
    measure::SelectionState& selection_;
    const measure::NoteTables& tables_;
    int item_;
};

}  // namespace

struct ScanSession::State {
    explicit State(const SessionSettings& s)
        : settings(s), host(selection, tables, s.Item) {}

    SessionSettings settings;
    measure::NoteTables tables;
    measure::SelectionState selection;
    measure::Reading reading;   // BestHarmonic and BestStep 0, as at start
    meter::MeterState meter;
    Host host;
    std::int64_t blocks = 0;
};

ScanSession::ScanSession(const SessionSettings& settings)
    : state_(std::make_unique<State>(settings)) {
    // The start of the tuner: tables first, then the selection of the item.
    measure::BuildNoteTable(state_->tables);
    measure::BuildAutoReferences(state_->tables);
    state_->host.RadioGroup1Click();
}

ScanSession::~ScanSession() = default;

int ScanSession::SelectorItem() const { return state_->host.SelectorItemIndex(); }

ScanRow ScanSession::Measure(std::span<const std::int16_t, BlockSamples> block) {
    State& st = *state_;
    ScanRow row;
    row.Block = st.blocks++;
    row.Item = st.host.SelectorItemIndex();

    // The window's order: cycle, then the automatic choice, then the meter.
    measure::MeasureBlock(st.selection, st.tables, block.data(), st.settings.Sensitivity,
                          st.reading);
    if (st.settings.Auto)
        measure::AutomaticChoice(st.selection, st.tables, block.data(), st.host);
    const meter::MeterFace face =
        meter::DrawMeter(st.meter, st.reading, MeterWidth, MeterHeight, nullptr);

    row.Harmonic = st.reading.BestHarmonic;
    row.Step = st.reading.BestStep;
    row.Peak = st.reading.PeakResponse;
    row.Purple = face.PurpleTipX;
    row.Red = face.RedTipX;
    row.Lamp = face.LampShown;
    row.Next = st.host.SelectorItemIndex();
    for (int h = 0; h < measure::Harmonics; ++h)
        for (int s = 0; s < measure::Steps; ++s) row.Response[h][s] = st.reading.Response[h][s];
    return row;
}

std::vector<ScanRow> ScanSamples(std::span<const std::int16_t> samples,
                                 const SessionSettings& settings) {
    ScanSession session(settings);
    std::vector<ScanRow> rows;
    for (std::size_t at = 0; at + BlockSamples <= samples.size(); at += BlockSamples)
        rows.push_back(session.Measure(samples.subspan(at).first<BlockSamples>()));
    return rows;
}

std::string ExtendedText(long double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.21Lg", value);
    return text;
}

std::string HeaderLine(bool responses) {
    std::string line = "block\titem\tharmonic\tstep\tpeak\tpurple\tred\tlamp\tnext";
    if (responses) {
        for (int h = 1; h <= measure::Harmonics; ++h) {
            for (int s = measure::MinStep; s <= measure::MaxStep; ++s) {
                line += "\tr" + std::to_string(h) + (s < 0 ? "-" : "+") +
                        std::to_string(s < 0 ? -s : s);
            }
        }
    }
    return line;
}

std::string RowLine(const ScanRow& row, bool responses) {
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
    return line;
}

}  // namespace scan
