#pragma once
// Block decoders of codecs 10, 11 and 12, each working in a BlockDecoder
// its caller owns.
#include <array>
#include <cstdint>
#include <span>

#include "codec/block_decoder.h"

// Each decodes the first storedSize bytes of BlockInputBuffer and returns L,
// the block's length; the result is DecodeBuffer[0 .. L).
std::int32_t decodeCodec10(BlockDecoder& decoder, std::int32_t storedSize);
std::int32_t decodeCodec11(BlockDecoder& decoder, std::int32_t storedSize);
std::int32_t decodeCodec12(BlockDecoder& decoder, std::int32_t storedSize);

// Every decode works as if it started from a work region that is all zero.
// Instead of clearing both buffers whole, each decode clears only what the
// one before it wrote and its own stages do not write over first: the LZ
// stage's history at the end of ScratchBuffer, and whatever lies past the new
// length. Code that writes into WorkRegion by any other means (a stage run on
// its own, a test's fill) calls this afterwards.
void clearWholeWorkRegionAtNextDecode(BlockDecoder& decoder);
// The same for code that leaves ScratchBuffer zero from scratchEnd on and
// DecodeBuffer zero from decodeEnd on: the next decode clears exactly what
// lies before these ends.
void workRegionZeroFrom(BlockDecoder& decoder, std::int32_t scratchEnd, std::int32_t decodeEnd);
