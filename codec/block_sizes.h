#pragma once
// The sizes of the buffers a block is decoded in.
#include <cstdint>

inline constexpr std::int32_t BlockInputSize = 131072;
inline constexpr std::int32_t WorkBufferSize = 180000;

// The LZ stage never lets its output reach the last byte of DecodeBuffer, so
// that the packing steps can read T[L] and codec 11 can write DecodeBuffer[L]
// inside the buffers, where both are zero.
inline constexpr std::int32_t LzOutputLimit = WorkBufferSize - 1;
