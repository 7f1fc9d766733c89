// An audio file as the tuner's capture would have delivered it: 16-bit mono
// samples at 22,050 Hz, handed out in 2,048-sample blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "format/capture_format.h"

namespace scan {

inline constexpr int CaptureRate = format::SampleRate;

// The sample rates a file may have: from the lowest round rate under half of
// which every string's fundamental fits with room, up to twice the fastest
// studio rate. Below, a file holds nothing to measure and converts to mostly
// made-up samples (a 200 KB file at 1 Hz to two billion); above, its header
// is taken to be damaged.
inline constexpr int MinRate = 1000;
inline constexpr int MaxRate = 1536000;

// The FILE that names standard input.
inline constexpr const char* StandardInput = "-";

// Headerless 16-bit little-endian PCM (what `parec` and `arecord -t raw`
// write): its rate and channels, 0 for a file with a header.
struct RawFormat {
    int Rate = 0;
    int Channels = 0;
};

// A pipe longer than this, in an encoding that cannot be read as it comes,
// is refused.
inline constexpr std::uint64_t SpoolLimit = std::uint64_t{1} << 30;

class AudioFile {
public:
    enum class Next { Block, End, Failed };

    // Opens path with libsndfile ("-": standard input). A pipe, or anything
    // else that is not a regular file, is read as it comes when its format
    // allows (PCM, float, A-law and u-law in WAV, RF64, W64, AU, AIFF and a
    // few more, Ogg); any other is first copied whole into a temporary
    // file (up to SpoolLimit) and read as the file of those bytes. On failure
    // returns null and sets error to what is wrong, without the file's name
    // ("No such file or directory", "is a directory", "is empty", "not an
    // audio file: ...").
    static std::unique_ptr<AudioFile> Open(const std::string& path, std::string& error, const RawFormat& raw = {});

    virtual ~AudioFile() = default;

    // Fills block with the next full block. End once fewer samples than a
    // block remain (they are dropped); Failed, with error set, when reading or
    // converting the file fails part way, or when its audio ends before the
    // length its header gives (after the blocks of the audio that is there).
    virtual Next ReadBlock(std::span<std::int16_t, format::BlockSamples> block, std::string& error) = 0;

    // Set when the file is not 16-bit mono PCM at 22,050 Hz and is converted:
    // "44100 Hz, 2 channels, converted to 22050 Hz mono 16-bit".
    virtual std::optional<std::string> ConversionNote() const = 0;

    // True when the audio is read from a stream as it arrives.
    virtual bool Streaming() const { return false; }

    // False when the next block would wait for a stream's writer.
    virtual bool BlockAtHand() const { return true; }
};

// A mono signal in [-1, 1] full scale to a 16-bit sample: scaled by 32,768,
// rounded to nearest (halves to even) and clipped to -32768..32767.
std::int16_t ToSample16(double value);

}  // namespace scan
