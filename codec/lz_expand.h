#pragma once
// The LZ stage shared by the three block decoders: expands the stored bytes in
// BlockInputBuffer into DecodeBuffer.
#include <cstdint>

#include "codec/block_sizes.h"

struct BlockDecoder;

struct LzState {
    std::int32_t inPos;         // next byte of BlockInputBuffer to read
    std::int32_t inCount;       // stored bytes in BlockInputBuffer
    std::uint16_t ctrlWord;     // current control word, bit 0 is the next flag bit
    std::uint16_t ctrlBitsLeft; // flag bits not yet taken from ctrlWord
    std::int32_t outCount;      // bytes written to DecodeBuffer so far
    bool damaged;               // the stage had to stop before an end marker
};

// Expands storedSize bytes (clamped to 0 .. BlockInputSize) of the decoder's
// BlockInputBuffer into its DecodeBuffer, leaves the stage's end state in
// decoder.lz and returns the output length. The caller zero-fills the work
// buffers first: back-references before the output read ScratchBuffer's last
// bytes as history. Sets lz.damaged when the stream ends without an end
// marker inside the buffers: a write would reach LzOutputLimit, or a control
// word would be read past the end of BlockInputBuffer.
std::int32_t lzExpand(BlockDecoder& decoder, std::int32_t storedSize);
