#include "measure/selection.h"

#include <cmath>
#include <numbers>

#include "format/capture_format.h"
#include "measure/number_text.h"
#include "measure/reference_sine.h"
#include "measure/rounding.h"

namespace measure {

std::int32_t NoteOfItem(int item) {
    static constexpr std::int32_t notes[SelectorItems] = {8, 1, 6, 11, 3, 8};
    return (item >= 0 && item < SelectorItems) ? notes[item] : 0;
}

std::int32_t WindowLengthOf(std::int32_t windowCycles, long double f) { return Round((windowCycles * 44100) / f); }

void BuildDetuneRow(SelectionState& state, const NoteTables& tables, int row) {
    constexpr long double pi = std::numbers::pi_v<long double>;
    const std::int32_t windowLength = WindowLengthOf(state.WindowCycles, tables.NoteFreq[state.SelectedNote]);
    const int h = row / 7 + 1;
    const int s = row % 7 - 3;
    const std::int32_t cycles2 = 2 * (state.WindowCycles * h + s);
    float* out = state.DetuneTable[h - 1][s + 3];
    for (int m = 0; m < DetuneRowLength; ++m) {
        const long double phase = static_cast<long double>(cycles2 * m) * pi / windowLength;
        out[m] = static_cast<float>(ReferenceSine(phase));
    }
}

void BuildDetuneTable(SelectionState& state, const NoteTables& tables) {
    for (int row = 0; row < DetuneRows; ++row) BuildDetuneRow(state, tables, row);
}

std::string ReadoutText(const NoteTables& tables, std::int32_t note, const std::string& decimalSeparator) {
    const long double f = tables.NoteFreq[note];
    const long double left = Round(f * 4 * 19 * 0.05L);
    const long double centre = Round(f * 40) * 0.1L;
    const long double right = Round(f * 4 * 21 * 0.05L);
    return "  " + FormatGeneral(left, decimalSeparator) + "         " + NoteNames[note] + "   " +
           FormatGeneral(centre, decimalSeparator) + "Hz" + "         " + FormatGeneral(right, decimalSeparator);
}

namespace {

// The click's first step: the item's note and reference string.
void PickNote(SelectionState& state, int item) {
    state.AutoString = item;
    state.SelectedNote = NoteOfItem(item);
    if (item == 0 || item == 5) state.AutoString = 0;  // both E items start on the low E
}

// Whole double periods of the note in one block.
void CountWindowCycles(SelectionState& state, const NoteTables& tables) {
    const long double f = tables.NoteFreq[state.SelectedNote];
    const std::int32_t doublePeriod = Round(44100 / f);
    state.WindowCycles = format::BlockSamples / doublePeriod;
}

}  // namespace

void StartSelection(SelectionState& state, const NoteTables& tables, int item) {
    PickNote(state, item);
    CountWindowCycles(state, tables);
}

void SelectString(SelectionState& state, const NoteTables& tables, SelectionHost& host,
                  const std::string& decimalSeparator) {
    const int item = host.SelectorItemIndex();
    // The selector always has an item; anything else would leave no note to build.
    if (NoteOfItem(item) == 0) return;
    PickNote(state, item);
    host.SetReadoutText("Please Wait...");
    CountWindowCycles(state, tables);
    // Paint "Please Wait..." before the build; a selection made in this pass
    // runs whole in here, and the build below then repeats it.
    host.ProcessMessages();
    BuildDetuneTable(state, tables);
    host.SetReadoutText(ReadoutText(tables, state.SelectedNote, decimalSeparator));
}

}  // namespace measure
