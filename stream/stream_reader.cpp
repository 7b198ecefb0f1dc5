#include "stream/stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "bundle/track.h"
#include "codec/vector_code.h"

std::array<std::uint8_t, StreamBlockSize + StreamTailSize> StreamBuffer{};
std::array<std::int16_t, SampleBatchSize> SampleBuffer{};
std::int32_t SampleCount = 0;
std::int32_t BundleEndBlock = -1;
BlockFetchNote LastStreamNote{};
std::int32_t NotedBlocks = 0;

namespace {

// Next byte to take from StreamBuffer; StreamBlockSize or more: block used up.
std::int32_t StreamPosition = 0;
bool StreamEnded = false;
// Bytes the last fetch delivered to StreamBuffer.
std::int32_t LastDelivered = 0;
// Where the samples begin in the first block (8 bytes after the tag).
std::int32_t StreamStartByte = 0;

constexpr std::span<std::uint8_t, StreamBlockSize> currentBlock() {
    return std::span<std::uint8_t, StreamBlockSize>(StreamBuffer.data(), StreamBlockSize);
}

void storeTriple(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    SampleBuffer[static_cast<std::size_t>(SampleCount)] = widenValue(tripleLeft(b0, b1));
    SampleBuffer[static_cast<std::size_t>(SampleCount) + 1] = widenValue(tripleRight(b1, b2));
    SampleCount += 2;
}

// Fetches the next block into StreamBuffer and records what it found; false
// when nothing was delivered, which ends the stream.
bool fetchStreamBlock() {
    const BlockFetch fetch = fetchNextBlock(currentBlock());
    LastStreamNote = fetch.note;
    NotedBlocks += fetchNoted(fetch.note) ? 1 : 0;
    if (fetch.status == BundleEndsInBlock) {
        BundleEndBlock = Blocks.nextIndex - 1;
    }
    StreamEnded = fetch.status != 0;
    LastDelivered = fetch.delivered;
    return !StreamEnded;
}

// Takes the next stream byte, fetching the next block first when the current
// one is used up; false at the end of the track's blocks.
bool takeByte(std::uint8_t& byte) {
    if (StreamPosition >= StreamBlockSize) {
        if (!fetchStreamBlock()) {
            return false;
        }
        StreamPosition = 0;
    }
    byte = StreamBuffer[static_cast<std::size_t>(StreamPosition)];
    ++StreamPosition;
    return true;
}

} // namespace

StreamStart beginStream() {
    StreamPosition = 0;
    SampleCount = 0;
    StreamEnded = false;
    BundleEndBlock = -1;
    LastStreamNote = {};
    NotedBlocks = 0;
    // Zero before the first block, as in a fresh run, whatever track the
    // program streamed before.
    std::fill(StreamBuffer.begin(), StreamBuffer.end(), 0);
    if (!fetchStreamBlock()) {
        return BundleEndBlock >= 0 ? StreamStart::BundleCut : StreamStart::NoBlocks;
    }
    // The zero tail after the block never matches, so a tag found lies wholly
    // in the block (8188 at the latest); the first match wins.
    static_assert(StreamTailSize >= static_cast<std::int32_t>(DataTag.size()) - 1);
    std::int32_t tag = -1;
    for (std::int32_t p = 0; p < StreamBlockSize; ++p) {
        if (std::equal(DataTag.begin(), DataTag.end(), StreamBuffer.begin() + p)) {
            tag = p;
            break;
        }
    }
    if (tag < 0) {
        return StreamStart::NoDataTag;
    }
    // The tag and the four bytes after it are skipped. A start past the block
    // begins at byte 0 of the next one.
    StreamPosition = tag + DataTagSkip;
    StreamStartByte = StreamPosition;
    return StreamStart::Ready;
}

std::int32_t fillBatch() {
    SampleCount = 0;
    while (SampleCount < SampleBatchSize && !StreamEnded) {
        // Whole triples inside the current block go straight through...
        const std::int32_t inBlock = std::max(0, (StreamBlockSize - StreamPosition) / 3);
        const std::int32_t room = (SampleBatchSize - SampleCount) / 2;
        const std::int32_t triples = std::min(inBlock, room);
        const std::uint8_t* const bytes = StreamBuffer.data() + StreamPosition;
        const std::int32_t done =
            UseVectorCode ? unpackTriplesVector(bytes, SampleBuffer.data() + SampleCount, triples)
                          : 0;
        SampleCount += 2 * done;
        for (std::int32_t t = done; t < triples; ++t) {
            storeTriple(bytes[3 * t], bytes[3 * t + 1], bytes[3 * t + 2]);
        }
        StreamPosition += 3 * triples;
        if (SampleCount == SampleBatchSize) {
            break;
        }
        // ...and one that straddles the block boundary takes its bytes one at
        // a time, fetching the next block when its first byte is needed.
        std::uint8_t b0 = 0;
        std::uint8_t b1 = 0;
        std::uint8_t b2 = 0;
        if (takeByte(b0) && takeByte(b1) && takeByte(b2)) {
            storeTriple(b0, b1, b2);
        }
    }
    return SampleCount;
}

std::int64_t samplesRemaining(std::int32_t endBlock) {
    if (StreamEnded) {
        return 0;
    }
    // A position past the block starts the next block at its byte 0.
    const std::int64_t inBlock = std::max(0, StreamBlockSize - StreamPosition);
    const std::int64_t blocksToCome =
        std::max(0, std::min(endBlock, Blocks.count) - Blocks.nextIndex);
    return 2 * ((inBlock + blocksToCome * StreamBlockSize) / 3);
}

void seekStream(std::int64_t frame) {
    // The first block supplies its bytes from the start on (none when the
    // start lies past it); every later block supplies all of its bytes.
    const std::int64_t firstBytes = std::max(0, StreamBlockSize - StreamStartByte);
    const std::int64_t byte = 3 * std::max<std::int64_t>(0, frame);
    std::int32_t block = 0;
    std::int32_t position = StreamStartByte + static_cast<std::int32_t>(byte);
    if (byte >= firstBytes) {
        block = 1 + static_cast<std::int32_t>((byte - firstBytes) / StreamBlockSize);
        position = static_cast<std::int32_t>((byte - firstBytes) % StreamBlockSize);
    }
    SampleCount = 0;
    StreamEnded = false;
    BundleEndBlock = -1;
    if (block >= Blocks.count) {
        StreamEnded = true;
        return;
    }
    // A short block leaves the bytes of the blocks before it in place past its
    // result, and those are played. Back from the target, the first block
    // that fills the whole buffer (or the zeros before block 0) leaves it as
    // streaming does; from there every block up to the target is fetched.
    std::int32_t from = block - 1;
    for (; from >= 0; --from) {
        Blocks.nextIndex = from;
        if (!fetchStreamBlock()) {
            return;
        }
        if (LastDelivered == StreamBlockSize) {
            break;
        }
    }
    if (from < 0) {
        std::fill(StreamBuffer.begin(), StreamBuffer.end(), 0);
    }
    Blocks.nextIndex = from + 1;
    for (std::int32_t next = from + 1; next <= block; ++next) {
        if (!fetchStreamBlock()) {
            return;
        }
    }
    StreamPosition = position;
}
