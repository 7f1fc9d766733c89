#include "tools/scan/header_length.h"

#include <cstring>
#include <string>

namespace scan {

namespace {

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint32_t Be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | std::uint64_t{Le32(p + 4)} << 32; }

// Headers are followed through a few chunks at most.
constexpr int MostChunks = 64;

// W64: chunks of a 16-byte GUID (its first four bytes name it) and a 64-bit
// size that counts the chunk's own 24 bytes, each aligned to 8 bytes.
std::optional<std::uint64_t> W64AudioBytes(const ReadBytesAt& read) {
    std::uint64_t at = 40;
    for (int chunk = 0; chunk < MostChunks; ++chunk) {
        unsigned char header[24];
        if (!read(at, header, sizeof header)) return std::nullopt;
        const std::uint64_t size = Le64(header + 16);
        if (size < 24) return std::nullopt;
        if (std::memcmp(header, "data", 4) == 0) return size - 24;
        at += (size + 7) / 8 * 8;
    }
    return std::nullopt;
}

// 8SVX: IFF chunks after "FORM", size, "8SVX"; the audio is the BODY.
std::optional<std::uint64_t> SvxAudioBytes(const ReadBytesAt& read) {
    std::uint64_t at = 12;
    for (int chunk = 0; chunk < MostChunks; ++chunk) {
        unsigned char header[8];
        if (!read(at, header, sizeof header)) return std::nullopt;
        const std::uint32_t size = Be32(header + 4);
        if (std::memcmp(header, "BODY", 4) == 0) return size;
        at += 8 + std::uint64_t{size} + (size & 1u);
    }
    return std::nullopt;
}

// NIST SPHERE: a text header of "name -type value" lines; the frames are its
// sample_count.
std::optional<std::int64_t> NistFrames(const ReadBytesAt& read) {
    unsigned char text[1024];
    if (!read(0, text, sizeof text)) return std::nullopt;
    const std::string header(reinterpret_cast<const char*>(text), sizeof text);
    const std::string key = "\nsample_count -i ";
    const std::size_t at = header.find(key);
    if (at == std::string::npos || header.find("\nend_head") < at) return std::nullopt;
    std::int64_t frames = 0;
    std::size_t digit = at + key.size();
    if (digit >= header.size() || header[digit] < '0' || header[digit] > '9') return std::nullopt;
    for (; digit < header.size() && header[digit] >= '0' && header[digit] <= '9'; ++digit) {
        if (frames > (std::int64_t{1} << 50)) return std::nullopt;
        frames = frames * 10 + (header[digit] - '0');
    }
    return frames;
}

// Psion WVE: the count of its 8-bit samples after the 16-byte name.
std::optional<std::int64_t> WveFrames(const ReadBytesAt& read) {
    unsigned char header[22];
    if (!read(0, header, sizeof header)) return std::nullopt;
    return Be32(header + 18);
}

// VOC: blocks of a type byte and a 24-bit length after the file's header;
// the audio is the first block of sound (type 1, or 9 with its 12 bytes of
// format).
std::optional<std::uint64_t> VocAudioBytes(const ReadBytesAt& read) {
    unsigned char start[26];
    if (!read(0, start, sizeof start)) return std::nullopt;
    std::uint64_t at = static_cast<std::uint64_t>(start[20]) | static_cast<std::uint64_t>(start[21]) << 8;
    for (int chunk = 0; chunk < MostChunks; ++chunk) {
        unsigned char header[4];
        if (!read(at, header, sizeof header) || header[0] == 0) return std::nullopt;
        const std::uint32_t size =
            header[1] | static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]) << 16;
        if (header[0] == 1) return size >= 2 ? std::optional<std::uint64_t>(size - 2) : std::nullopt;
        if (header[0] == 9) return size >= 12 ? std::optional<std::uint64_t>(size - 12) : std::nullopt;
        at += 4 + std::uint64_t{size};
    }
    return std::nullopt;
}

// MAT5 as libsndfile writes it: after the 128-byte header, matrices of
// tagged elements (flags, dimensions, name, data); the audio is the data of
// the one named "wavedata".
std::optional<std::uint64_t> Mat5AudioBytes(const ReadBytesAt& read) {
    unsigned char head[128];
    if (!read(0, head, sizeof head)) return std::nullopt;
    const bool little = head[126] == 'I' && head[127] == 'M';
    const auto u32 = [little](const unsigned char* p) { return little ? Le32(p) : Be32(p); };
    std::uint64_t at = 128;
    for (int element = 0; element < MostChunks; ++element) {
        unsigned char tag[8];
        if (!read(at, tag, sizeof tag)) return std::nullopt;
        const std::uint32_t size = u32(tag + 4);
        constexpr std::uint32_t Matrix = 14;
        if (u32(tag) == Matrix) {
            // Flags (16 bytes), dimensions (16), then the name's tag.
            unsigned char inner[48];
            if (!read(at + 8, inner, sizeof inner)) return std::nullopt;
            const std::uint32_t nameBytes = u32(inner + 36);
            if (nameBytes == 8 && std::memcmp(inner + 40, "wavedata", 8) == 0) {
                unsigned char data[8];
                if (!read(at + 8 + sizeof inner, data, sizeof data)) return std::nullopt;
                return u32(data + 4);
            }
        }
        at += 8 + std::uint64_t{size};
    }
    return std::nullopt;
}

}  // namespace

int SampleBytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

std::optional<std::int64_t> HeaderAudioFrames(const ReadBytesAt& read, const SF_INFO& info) {
    const int frameBytes = SampleBytes(info.format) * info.channels;
    if (frameBytes <= 0) return std::nullopt;
    const auto frames = [frameBytes](std::optional<std::uint64_t> bytes) -> std::optional<std::int64_t> {
        if (!bytes) return std::nullopt;
        return static_cast<std::int64_t>(*bytes / static_cast<std::uint64_t>(frameBytes));
    };
    switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_W64:
        return frames(W64AudioBytes(read));
    case SF_FORMAT_SVX:
        return frames(SvxAudioBytes(read));
    case SF_FORMAT_VOC:
        return frames(VocAudioBytes(read));
    case SF_FORMAT_MAT5:
        return frames(Mat5AudioBytes(read));
    case SF_FORMAT_NIST:
        return NistFrames(read);
    case SF_FORMAT_WVE:
        return WveFrames(read);
    default:
        return std::nullopt;
    }
}

bool LengthIsPlaceholder(const ReadBytesAt& read) {
    unsigned char head[12];
    if (!read(0, head, sizeof head)) return false;
    const bool wav = (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0) &&
                     std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!wav && !aiff) return false;
    const bool big = aiff || std::memcmp(head, "RIFX", 4) == 0;
    const char* audio = wav ? "data" : "SSND";
    std::uint64_t at = sizeof head;
    // The audio's chunk comes after a few others (format, fact, list) at most.
    for (int chunk = 0; chunk < MostChunks; ++chunk) {
        unsigned char header[8];
        if (!read(at, header, sizeof header)) return false;
        const std::uint32_t size = big ? Be32(header + 4) : Le32(header + 4);
        if (std::memcmp(header, audio, 4) == 0)
            return size == 0xFFFFFFFFu || size == 0x7FFFFFFFu || size == 0x80000000u || size == 0x7FFFF000u ||
                   size == 0x7F000008u;
        at += sizeof header + std::uint64_t{size} + (size & 1u);
    }
    return false;
}

}  // namespace scan
