#pragma once
// The sound every program makes and the bundle's tracks hold: 16-bit stereo
// at 22050 frames per second. Written once, for the device ring, the
// bundle's format, the encoder and the tools.
#include <cstdint>

inline constexpr std::int32_t SampleRate = 22050;
inline constexpr std::int32_t ChannelCount = 2;
inline constexpr std::int32_t BitsPerSample = 16;
inline constexpr std::int32_t BytesPerFrame = ChannelCount * BitsPerSample / 8;
inline constexpr std::int32_t BytesPerSecond = SampleRate * BytesPerFrame;
