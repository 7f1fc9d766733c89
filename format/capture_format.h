// The one format the tuner records and measures: 16-bit signed mono PCM at
// 22,050 samples a second, in blocks of 2,048 samples (about 92.9 ms). The
// capture layer delivers it, the control layer's buffers hold it, and the
// measurement and the scan tool read it.
#pragma once

#include <cstdint>

namespace format {

inline constexpr std::int32_t SampleRate = 22050;
inline constexpr std::int32_t Channels = 1;
inline constexpr std::int32_t BitsPerSample = 16;
inline constexpr std::int32_t BytesPerFrame = Channels * BitsPerSample / 8;
inline constexpr std::int32_t BytesPerSecond = SampleRate * BytesPerFrame;
inline constexpr std::int32_t BlockSamples = 2048;
inline constexpr std::int32_t BlockBytes = BlockSamples * BytesPerFrame;

}  // namespace format
