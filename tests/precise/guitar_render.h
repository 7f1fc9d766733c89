// Sampled guitar notes for the precise reading's figures: a MIDI file written
// here, rendered by fluidsynth with the General MIDI sound font to 22,050 Hz,
// mixed to mono and brought to -12 dBFS, and each note's true pitch worked out
// from its own sustain with a long Hann window, independently of the code
// under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace precise_test {

inline constexpr int Rate = 22050;
inline constexpr double NoteSeconds = 2.0;  // key held
inline constexpr double GapSeconds = 0.6;   // released, before the next
inline constexpr double LeadSeconds = 0.3;  // silence fed before each note
// The sustain a note's true pitch is taken from: from this long after the key
// is struck to its release.
inline constexpr double SustainAfter = 0.5;

struct NotePlan {
    int Program = 0;    // General MIDI, 0-based
    int Item = 0;       // the string measured, 0 = E2 .. 5 = E4
    int Semitones = 0;  // key off the string's own
    int Cents = 0;      // pitch bend, -100..100
};

struct RenderedNote {
    NotePlan Plan;
    std::vector<std::int16_t> Samples;  // LeadSeconds of lead, then the note
    double TrueHz = 0.0;                // the pitch of its sustain
    bool FundamentalAlone = true;       // the pitch is its fundamental's
};

// What stops the sampled notes here: "" when fluidsynth and the sound font
// are both present, else the reason.
std::string MissingRenderer();

// The sound font the notes come from.
const char* SoundFont();

// Renders every note (one fluidsynth run per program) into files under
// folder and returns them in the order given; throws std::runtime_error when
// the rendering fails.
std::vector<RenderedNote> RenderNotes(const std::vector<NotePlan>& notes, const std::string& folder);

// How a note's true pitch is found: the maximum of a Hann-windowed spectrum
// near where it is expected, found on a grid and refined, at the fundamental;
// where the fundamental is more than 6 dB under the strongest of the first
// four partials, the power-weighted mean of partials 2 to 4, each over its
// number.
inline constexpr int TruthPartials = 4;
inline constexpr double WeakFundamental = 0.5;  // -6 dB

// The pitch of note.Samples[from, to), within 16 cents of the note's, found
// the same way.
double StretchPitchHz(const RenderedNote& note, std::size_t from, std::size_t to);

// The standard tuning's open strings, item order.
double OpenStringHz(int item);

}  // namespace precise_test
