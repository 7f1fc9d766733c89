// Shared pieces of the measurement tests: the tables as the program builds
// them at start, selections made through the real handler, test blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measure/note_table.h"
#include "measure/selection.h"

namespace measure_test {

inline constexpr int BlockSamples = 2048;
using Block = std::vector<std::int16_t>;

// Built once, after the floating-point set-up the program does first.
const measure::NoteTables& Tables();

// A selector whose item the test sets and which records what the window sees.
struct RecordingSelectionHost : measure::SelectionHost {
    int item = 0;
    std::string readout;
    std::vector<std::string> events;   // "text:<text>" and "pass"
    std::function<void()> duringPass;  // run once, in the first pass

    int SelectorItemIndex() override { return item; }
    void SetReadoutText(const std::string& text) override {
        readout = text;
        events.push_back("text:" + text);
    }
    void ProcessMessages() override {
        events.push_back("pass");
        if (duringPass) {
            auto run = std::move(duringPass);
            duringPass = nullptr;
            run();
        }
    }
};

// A fresh state with the given selector item picked (heap: the detune table is large).
std::unique_ptr<measure::SelectionState> Selected(int item, const std::string& separator = ".");

// Sign changes between consecutive non-zero entries of row[first..last].
int SignChanges(const float* row, int first, int last);

Block Zeros();
Block Spike(int index, std::int16_t value);
Block Noise(std::uint32_t seed, int first = 0, int last = BlockSamples - 1);

// amplitude * sin(2 pi cycles i / period + phase), rounded and clipped to 16 bits.
Block Tone(long double cycles, long double period, long double amplitude, long double phase);

// A plucked string: fundamental f with decaying overtones (1, 1/2, 1/3 ...),
// the block starting `offset` samples after the pluck.
Block Pluck(long double f, int offset);

}  // namespace measure_test
