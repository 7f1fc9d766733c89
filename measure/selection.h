// The string being tuned: its note, the 28 detune references the cycle
// correlates with, and the readout the selection writes.
#pragma once

#include <cstdint>
#include <string>

#include "measure/note_table.h"

namespace measure {

inline constexpr int DetuneRowLength = 2561;  // 2,048 + a quarter + 1
inline constexpr int SelectorItems = 6;       // E A D G B E

struct SelectionState {
    std::int32_t SelectedNote = 0;  // note index; 0 before the first selection
    std::int32_t AutoString = 0;    // reference string of the selection
    std::int32_t WindowCycles = 0;
    // [harmonic - 1][step + 3][sample]
    float DetuneTable[4][7][DetuneRowLength]{};
};

// What a selection needs of the window.
struct SelectionHost {
    virtual ~SelectionHost() = default;
    virtual int SelectorItemIndex() = 0;
    virtual void SetReadoutText(const std::string& text) = 0;
    // One pass over the pending window messages.
    virtual void ProcessMessages() = 0;
};

// Note index of a selector item 0..5; 0 for anything else.
std::int32_t NoteOfItem(int item);

// Samples in WindowCycles periods of f/2, worked out from f.
std::int32_t WindowLengthOf(std::int32_t windowCycles, long double f);

// Rows of the detune table: one per harmonic and step.
inline constexpr int DetuneRows = 4 * 7;

// Fills every row of the detune table for the state's note and cycle count.
void BuildDetuneTable(SelectionState& state, const NoteTables& tables);
// One row of it ((harmonic - 1) * 7 + step + 3), writing nothing else: for a
// caller that builds the rows on several threads.
void BuildDetuneRow(SelectionState& state, const NoteTables& tables, int row);

// The note, reference string and cycle count of a selector item (0..5),
// as its click sets them before the references are built.
void StartSelection(SelectionState& state, const NoteTables& tables, int item);

// "  626         E   659.3Hz         692" for the low E.
std::string ReadoutText(const NoteTables& tables, std::int32_t note, const std::string& decimalSeparator);

// The selector's click: picks the note of the selector's item, shows "Please
// Wait...", lets the window paint it, rebuilds the references and writes the
// readout. Re-entrant through the message pass: the last selection wins.
void SelectString(SelectionState& state, const NoteTables& tables, SelectionHost& host,
                  const std::string& decimalSeparator);

}  // namespace measure
