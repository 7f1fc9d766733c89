// What the tuner and its recording helper (vadorir-capture) say to each other.
// Two socket pairs of SOCK_SEQPACKET, so that every message arrives whole:
//   control  the tuner asks, the helper answers, one request at a time;
//   audio    the helper's audio callbacks send the frames they got, and a
//            note when a stream has stopped on its own.
// The helper's standard output and error go to a pipe of the tuner's.
// Both ends are built from the same tree: no versioning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture_helper {

inline constexpr const char* ProgramName = "vadorir-capture";

// Streams the helper holds open at once.
inline constexpr std::uint32_t MaxStreams = 4;
// Devices a list carries; PortAudio's lists are far shorter.
inline constexpr std::uint32_t MaxDevices = 64;
inline constexpr std::size_t NameBytes = 64;  // NUL-terminated
// Samples (all channels) in one audio message at most; a longer callback is
// sent in parts.
inline constexpr std::size_t MaxPacketSamples = 16384;

enum class Op : std::uint32_t {
    List = 1,  // the devices read at the helper's start
    Open,      // device (-1: the default input); answers the stream's slot and format
    Start,     // slot, generation: audio is tagged with the generation
    Stop,      // slot
    Close,     // slot
};

struct Request {
    Op op;
    std::int32_t device;
    std::uint32_t slot;
    std::uint32_t generation;
};

// The answer to every request but List. result is a wave-in MMRESULT.
struct Reply {
    std::uint32_t result;
    std::uint32_t slot;
    std::int32_t channels;
    std::uint32_t reserved;
    double sampleRate;
};

struct Device {
    std::uint32_t result;  // MMSYSERR_NOERROR or why there is no such device
    std::uint16_t hostApi;
    std::uint16_t index;
    std::uint16_t channels;
    std::uint16_t reserved;
    char name[NameBytes];
};

// The answer to List; sent with only `count` entries of `devices`.
struct DeviceList {
    std::uint32_t count;
    std::uint32_t reserved;
    Device mapper;
    Device devices[MaxDevices];
};

inline constexpr std::size_t DeviceListBytes(std::uint32_t count) {
    return offsetof(DeviceList, devices) + count * sizeof(Device);
}

enum class AudioKind : std::uint32_t {
    Frames = 1,  // `frames` interleaved 16-bit frames follow
    Failed,      // the stream stopped on its own (device or server gone)
};

struct AudioHeader {
    AudioKind kind;
    std::uint32_t slot;
    std::uint32_t generation;
    std::uint32_t frames;
};

inline constexpr std::size_t MaxAudioMessage = sizeof(AudioHeader) + MaxPacketSamples * sizeof(std::int16_t);

}  // namespace capture_helper
