// What a file's header says of the length of its audio, read from its bytes
// where libsndfile does not say: it cuts the audio of a W64, NIST, 8SVX, WVE,
// VOC or MAT5 file to the file's size without a word, and the header's own
// count is the only sign that the file was cut.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace scan {

// Reads `size` bytes at `at` of the file; false when they are not all there.
using ReadBytesAt = std::function<bool(std::uint64_t at, unsigned char* to, std::size_t size)>;

// Bytes of one sample of the format's encoding, 0 for encodings that pack
// samples otherwise (ADPCM, GSM, Vorbis, ...).
int SampleBytes(int format);

// The frames the header gives, for a file libsndfile opened with `info`;
// none for other containers, for encodings whose frames are not a whole
// number of bytes, or where the header cannot be followed.
std::optional<std::int64_t> HeaderAudioFrames(const ReadBytesAt& read, const SF_INFO& info);

// Writers that stream a WAV or an AIFF and cannot go back to fill in its
// length leave a placeholder in the size of the audio's chunk: 0xFFFFFFFF
// (ffmpeg and others), 0x7FFFFFFF, 0x80000000 (arecord), 0x7FFFF000 (sox's
// WAV), 0x7F000008 (sox's AIFF). Such a header gives no length: the audio
// goes on until the stream ends.
bool LengthIsPlaceholder(const ReadBytesAt& read);

}  // namespace scan
