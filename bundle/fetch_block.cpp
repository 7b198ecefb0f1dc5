#include "bundle/fetch_block.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

// Leaves every byte past the bytesRead just read zero, as if the whole
// buffer had been cleared before the read: clears what the previous read
// left beyond them and whatever the read may have touched up to wanted.
void clearBlockInputFrom(BlockDecoder& decoder, std::int32_t bytesRead, std::int32_t wanted) {
    const std::int32_t end = std::max(decoder.blockInputEnd, wanted);
    if (end > bytesRead) {
        std::memset(decoder.BlockInputBuffer.data() + bytesRead, 0,
                    static_cast<std::size_t>(end - bytesRead));
    }
    decoder.blockInputEnd = bytesRead;
}

} // namespace

void blockInputWritten(BlockDecoder& decoder) {
    decoder.blockInputEnd = BlockInputSize;
}

bool fetchNoted(const BlockFetchNote& note) {
    return note.decodeDamaged || note.storedSizeCut || note.resultCut || note.readShort;
}

void showBlockProgress(std::int32_t index, std::int32_t count) {
    printMessage("\b\b\b\b\b\b\b\b\b\b\b\b\b%6d/%6d", index, count);
}

BlockFetch fetchNextBlock(BundleTrack& track, BlockDecoder& decoder,
                          std::span<std::uint8_t, StreamBlockSize> destination) {
    BlockTable& blocks = track.blocks;
    const std::int32_t index = blocks.nextIndex;
    // The index advances also on the call that finds no block; it stops one
    // past the end so that further calls cannot overflow it.
    if (index <= blocks.count) {
        ++blocks.nextIndex;
    }
    if (index > blocks.count - 1) {
        return {.status = NoBlockLeft, .note = {}, .delivered = 0};
    }

    // A stored size beyond the input buffer (or one from a field at or above
    // 2^31, which reads negative) is cut to what the buffer holds.
    const std::uint32_t storedSize = static_cast<std::uint32_t>(blocks.storedSize[index]);
    const std::size_t wanted = std::min<std::uint32_t>(storedSize, BlockInputSize);
    // Straight into the input buffer: a stream's own buffer would cost a copy
    // and a seek that drops it for every block.
    const auto bytesRead = static_cast<std::int32_t>(readSourceAt(
        track.source, blocks.absoluteOffset[index], decoder.BlockInputBuffer.data(), wanted));
    clearBlockInputFrom(decoder, bytesRead, static_cast<std::int32_t>(wanted));

    const std::int32_t codec = blocks.codec[index];
    std::int32_t length = bytesRead;
    if (codec == Codec10) {
        length = decodeCodec10(decoder, bytesRead);
    } else if (codec == Codec11) {
        length = decodeCodec11(decoder, bytesRead);
    } else if (codec == Codec12) {
        length = decodeCodec12(decoder, bytesRead);
    }
    const bool raw = codec == CodecRaw;
    const std::uint8_t* const result =
        raw ? decoder.BlockInputBuffer.data() : decodeBuffer(decoder).data();
    BlockFetch fetch{.status = 0,
                     .note = {.decodeDamaged = !raw && lastDecodeDamaged(decoder),
                              .storedSizeCut = wanted != storedSize,
                              .resultCut = length > StreamBlockSize,
                              .readShort = static_cast<std::size_t>(bytesRead) != wanted},
                     .delivered = 0};
    if (fetch.note.readShort) {
        fetch.status = BundleEndsInBlock;
        return fetch;
    }
    // The stream reader uses 8192 bytes of a block; anything past them is cut.
    // A block the decoder found damaged still delivers what it decoded.
    fetch.delivered = std::clamp(length, 0, StreamBlockSize);
    std::memcpy(destination.data(), result, static_cast<std::size_t>(fetch.delivered));
    return fetch;
}
