#pragma once
// Block decoders of codecs 10, 11 and 12 and the buffers they work in.
//
// A BlockDecoder holds everything one decode reads and writes: the stored
// bytes, the two work buffers and what the last decode left in them. Its
// caller owns it (the classic player one for its run, a tool one per
// thread), so decoders share nothing and several run side by side.
#include <array>
#include <cstdint>
#include <span>

#include "codec/block_sizes.h"
#include "codec/lz_expand.h"
#include "codec/vector_code.h"

struct BlockDecoder {
    // The stored bytes of the block being decoded, from index 0; the block
    // fetch keeps every byte past those read 0 (see blockInputEnd).
    std::array<std::uint8_t, BlockInputSize> BlockInputBuffer;
    // ScratchBuffer and DecodeBuffer are the two halves of one region, so the
    // byte before DecodeBuffer[0] is the last byte of ScratchBuffer: that is
    // the zero history a back-reference sees before the start of the output.
    std::array<std::uint8_t, 2 * WorkBufferSize> WorkRegion;
    // How far the last decode wrote into ScratchBuffer and DecodeBuffer:
    // every byte at or past these ends is zero.
    std::int32_t scratchWritten;
    std::int32_t decodeWritten;
    // Every byte of BlockInputBuffer from here on is zero.
    std::int32_t blockInputEnd;
    bool lastDecodeDamaged;
    // What the LZ stage of the last decode ended with.
    LzState lz;
    // Which byte-shuffle code the decodes run: the processor's best unless a
    // test chooses.
    CodePaths paths = processorCodePaths();
};
// Zero-filled buffers take a value-initialised BlockDecoder: static storage,
// or std::make_unique<BlockDecoder>().

inline std::span<std::uint8_t, WorkBufferSize> scratchBuffer(BlockDecoder& decoder) {
    return std::span<std::uint8_t, WorkBufferSize>{decoder.WorkRegion.data(), WorkBufferSize};
}
inline std::span<std::uint8_t, WorkBufferSize> decodeBuffer(BlockDecoder& decoder) {
    return std::span<std::uint8_t, WorkBufferSize>{decoder.WorkRegion.data() + WorkBufferSize,
                                                   WorkBufferSize};
}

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

// True when the last decode had to be cut short: the stored stream ran out
// before its end marker, or described more than the buffers hold. What was
// decoded up to that point is still in DecodeBuffer[0 .. L).
inline bool lastDecodeDamaged(const BlockDecoder& decoder) {
    return decoder.lastDecodeDamaged;
}
