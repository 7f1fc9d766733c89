// The fixed tables all pitch measurement rests on: the twelve semitones from
// 110 Hz, the notes of the five reference strings, and the sine references and
// windows of the automatic string choice. Built once at start.
#pragma once

#include <cstdint>

namespace measure {

inline constexpr int NoteCount = 12;
inline constexpr int ReferenceStrings = 5;  // E, A, D, G, B
inline constexpr int AutoRowLength = 1281;  // longest window (1,024) + its quarter + 1

inline constexpr const char* NoteNames[NoteCount + 1] = {"",   "A", "A#", "B",  "C", "C#", "D",
                                                         "D#", "E", "F",  "F#", "G", "G#"};

// Note index of each reference string 0..4 (E, A, D, G, B).
inline constexpr std::int32_t StringNote[ReferenceStrings] = {8, 1, 6, 11, 3};

struct AutoWindowEntry {
    std::int32_t Length;   // samples in the reference string's window
    std::int32_t Quarter;  // offset of the second read, a rounded quarter of Length
};

struct NoteTables {
    long double NoteFreq[NoteCount + 1]{};  // 1..12; entry 0 unused
    // [reference string][harmonic - 1][sample]
    float AutoTable[ReferenceStrings][4][AutoRowLength]{};
    AutoWindowEntry AutoWindow[ReferenceStrings]{};
};

// Rows of AutoTable: one per reference string and harmonic.
inline constexpr int AutoReferenceRows = ReferenceStrings * 4;

// 110 Hz times eleven successive products with 2^(1/12).
void BuildNoteTable(NoteTables& tables);
// The windows and every row of AutoTable. Needs the note table.
void BuildAutoReferences(NoteTables& tables);
// The same in parts, for a caller that builds the rows on several threads:
// the windows, and one row (string * 4 + harmonic - 1) that depends on the
// note table alone and writes nothing else.
void BuildAutoWindows(NoteTables& tables);
void BuildAutoReferenceRow(NoteTables& tables, int row);

}  // namespace measure
