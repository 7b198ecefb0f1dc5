#include "codec/decoders.h"

#include <algorithm>
#include <cstring>

#include "codec/lz_expand.h"
#include "codec/packing.h"
#include "codec/prelude.h"

namespace {

// Before the LZ stage only the history matters: the last LzHistory bytes of
// ScratchBuffer, which back-references before the output read.
constexpr std::int32_t LzHistory = 4096;

void clearHistory(BlockDecoder& decoder) {
    const std::int32_t historyStart = WorkBufferSize - LzHistory;
    if (decoder.scratchWritten > historyStart) {
        std::memset(scratchBuffer(decoder).data() + historyStart, 0,
                    static_cast<std::size_t>(decoder.scratchWritten - historyStart));
        decoder.scratchWritten = historyStart;
    }
}

// After it, what the previous decode left past the new length. Below the
// length the stages write every byte before anything reads it: the LZ stage
// DecodeBuffer[0 .. L), the prelude ScratchBuffer[0 .. L) (for L of 2 or
// more; for a shorter L it writes nothing there, so the clearing starts at
// 0).
void clearPastLength(BlockDecoder& decoder, std::int32_t length) {
    const std::int32_t scratchFrom = length >= 2 ? length : 0;
    if (decoder.scratchWritten > scratchFrom) {
        std::memset(scratchBuffer(decoder).data() + scratchFrom, 0,
                    static_cast<std::size_t>(decoder.scratchWritten - scratchFrom));
    }
    if (decoder.decodeWritten > length) {
        std::memset(decodeBuffer(decoder).data() + length, 0,
                    static_cast<std::size_t>(decoder.decodeWritten - length));
    }
}

// The part all three decoders share. Returns L; for L below 2 there is
// nothing to reconstruct and DecodeBuffer keeps the LZ output (the packing
// steps do nothing for such a length either).
std::int32_t expandAndReconstruct(BlockDecoder& decoder, std::int32_t storedSize) {
    // Leaves the work region as a decode that cleared it whole would see it:
    // zero history before the output, and zero past the length.
    clearHistory(decoder);
    const std::int32_t length = lzExpand(decoder, storedSize);
    clearPastLength(decoder, length);
    decoder.lastDecodeDamaged = decoder.lz.damaged;
    // Every stage writes within L of the start: the LZ stage DecodeBuffer
    // [0 .. L), the prelude both buffers' [0 .. L), a packing step
    // DecodeBuffer[0 .. L] (codec 11 writes the byte past the block). L stays
    // below WorkBufferSize, so L + 1 is inside the buffer.
    decoder.scratchWritten = length;
    decoder.decodeWritten = length + 1;
    reconstructPrelude(decoder, length);
    return length;
}

} // namespace

std::int32_t decodeCodec10(BlockDecoder& decoder, std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(decoder, storedSize);
    packCodec10(decoder, length);
    return length;
}

std::int32_t decodeCodec11(BlockDecoder& decoder, std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(decoder, storedSize);
    packCodec11(decoder, length);
    return length;
}

std::int32_t decodeCodec12(BlockDecoder& decoder, std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(decoder, storedSize);
    packCodec12(decoder, length);
    return length;
}

void packForCodec(BlockDecoder& decoder, std::int32_t codec, std::int32_t length) {
    switch (codec) {
    case 10:
        packCodec10(decoder, length);
        break;
    case 11:
        packCodec11(decoder, length);
        break;
    case 12:
        packCodec12(decoder, length);
        break;
    default:
        break;
    }
}

void clearWholeWorkRegionAtNextDecode(BlockDecoder& decoder) {
    decoder.scratchWritten = WorkBufferSize;
    decoder.decodeWritten = WorkBufferSize;
}

void workRegionZeroFrom(BlockDecoder& decoder, std::int32_t scratchEnd, std::int32_t decodeEnd) {
    decoder.scratchWritten = std::clamp(scratchEnd, 0, WorkBufferSize);
    decoder.decodeWritten = std::clamp(decodeEnd, 0, WorkBufferSize);
}
