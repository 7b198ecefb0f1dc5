#include "codec/decoders.h"

#include <algorithm>
#include <cstring>

#include "codec/lz_expand.h"
#include "codec/packing.h"
#include "codec/prelude.h"

std::array<std::uint8_t, BlockInputSize> BlockInputBuffer;
std::array<std::uint8_t, 2 * WorkBufferSize> WorkRegion;

namespace {

bool LastDecodeDamaged = false;

// How far the last decode wrote into ScratchBuffer and DecodeBuffer. Every
// byte at or past these ends is zero, so clearing below them leaves the whole
// region zero. Static storage starts zero, like the region itself.
std::int32_t ScratchWritten = 0;
std::int32_t DecodeWritten = 0;

// Before the LZ stage only the history matters: the last LzHistory bytes of
// ScratchBuffer, which back-references before the output read.
constexpr std::int32_t LzHistory = 4096;

void clearHistory() {
    const std::int32_t historyStart = WorkBufferSize - LzHistory;
    if (ScratchWritten > historyStart) {
        std::memset(ScratchBuffer.data() + historyStart, 0,
                    static_cast<std::size_t>(ScratchWritten - historyStart));
        ScratchWritten = historyStart;
    }
}

// After it, what the previous decode left past the new length. Below the
// length the stages write every byte before anything reads it: the LZ stage
// DecodeBuffer[0 .. L), the prelude ScratchBuffer[0 .. L) (for L of 2 or
// more; for a shorter L it writes nothing there, so the clearing starts at
// 0).
void clearPastLength(std::int32_t length) {
    const std::int32_t scratchFrom = length >= 2 ? length : 0;
    if (ScratchWritten > scratchFrom) {
        std::memset(ScratchBuffer.data() + scratchFrom, 0,
                    static_cast<std::size_t>(ScratchWritten - scratchFrom));
    }
    if (DecodeWritten > length) {
        std::memset(DecodeBuffer.data() + length, 0,
                    static_cast<std::size_t>(DecodeWritten - length));
    }
}

// The part all three decoders share. Returns L; for L below 2 there is
// nothing to reconstruct and DecodeBuffer keeps the LZ output (the packing
// steps do nothing for such a length either).
std::int32_t expandAndReconstruct(std::int32_t storedSize) {
    // Leaves the work region as a decode that cleared it whole would see it:
    // zero history before the output, and zero past the length.
    clearHistory();
    const std::int32_t length = lzExpand(storedSize);
    clearPastLength(length);
    LastDecodeDamaged = Lz.damaged;
    // Every stage writes within L of the start: the LZ stage DecodeBuffer
    // [0 .. L), the prelude both buffers' [0 .. L), a packing step
    // DecodeBuffer[0 .. L] (codec 11 writes the byte past the block). L stays
    // below WorkBufferSize, so L + 1 is inside the buffer.
    ScratchWritten = length;
    DecodeWritten = length + 1;
    reconstructPrelude(length);
    return length;
}

} // namespace

std::int32_t decodeCodec10(std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(storedSize);
    packCodec10(length);
    return length;
}

std::int32_t decodeCodec11(std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(storedSize);
    packCodec11(length);
    return length;
}

std::int32_t decodeCodec12(std::int32_t storedSize) {
    const std::int32_t length = expandAndReconstruct(storedSize);
    packCodec12(length);
    return length;
}

void packForCodec(std::int32_t codec, std::int32_t length) {
    switch (codec) {
    case 10:
        packCodec10(length);
        break;
    case 11:
        packCodec11(length);
        break;
    case 12:
        packCodec12(length);
        break;
    default:
        break;
    }
}

void clearWholeWorkRegionAtNextDecode() {
    ScratchWritten = WorkBufferSize;
    DecodeWritten = WorkBufferSize;
}

void workRegionZeroFrom(std::int32_t scratchEnd, std::int32_t decodeEnd) {
    ScratchWritten = std::clamp(scratchEnd, 0, WorkBufferSize);
    DecodeWritten = std::clamp(decodeEnd, 0, WorkBufferSize);
}

bool lastDecodeDamaged() {
    return LastDecodeDamaged;
}
