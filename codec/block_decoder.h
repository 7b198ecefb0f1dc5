#pragma once
// What one decode reads and writes: the stored bytes, the two work buffers
// and what the last decode left in them. Its caller owns it (the classic
// player one for its run, a tool one per thread), so decoders share nothing
// and several run side by side. Every stage of the decoders works in one.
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

// True when the last decode had to be cut short: the stored stream ran out
// before its end marker, or described more than the buffers hold. What was
// decoded up to that point is still in DecodeBuffer[0 .. L).
inline bool lastDecodeDamaged(const BlockDecoder& decoder) {
    return decoder.lastDecodeDamaged;
}
