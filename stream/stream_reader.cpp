#include "stream/stream_reader.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "bundle/track.h"
#include "codec/vector_code.h"

namespace {

constexpr std::span<std::uint8_t, StreamBlockSize> currentBlock(StreamReader& reader) {
    return std::span<std::uint8_t, StreamBlockSize>(reader.StreamBuffer.data(), StreamBlockSize);
}

void storeTriple(StreamReader& reader, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    const auto at = static_cast<std::size_t>(reader.SampleCount);
    reader.SampleBuffer[at] = widenValue(tripleLeft(b0, b1));
    reader.SampleBuffer[at + 1] = widenValue(tripleRight(b1, b2));
    reader.SampleCount += 2;
}

// Fetches the next block into StreamBuffer and records what it found; false
// when nothing was delivered, which ends the stream.
bool fetchStreamBlock(StreamReader& reader) {
    const BlockFetch fetch = fetchNextBlock(reader.track, reader.decoder, currentBlock(reader));
    reader.lastNote = fetch.note;
    reader.notedBlocks += fetchNoted(fetch.note) ? 1 : 0;
    if (fetch.status == BundleEndsInBlock) {
        reader.bundleEndBlock = reader.track.blocks.nextIndex - 1;
    }
    reader.ended = fetch.status != 0;
    reader.lastDelivered = fetch.delivered;
    return !reader.ended;
}

// Takes the next stream byte, fetching the next block first when the current
// one is used up; false at the end of the track's blocks.
bool takeByte(StreamReader& reader, std::uint8_t& byte) {
    if (reader.position >= StreamBlockSize) {
        if (!fetchStreamBlock(reader)) {
            return false;
        }
        reader.position = 0;
    }
    byte = reader.StreamBuffer[static_cast<std::size_t>(reader.position)];
    ++reader.position;
    return true;
}

} // namespace

StreamStart beginStream(StreamReader& reader) {
    reader.position = 0;
    reader.SampleCount = 0;
    reader.ended = false;
    reader.bundleEndBlock = -1;
    reader.lastNote = {};
    reader.notedBlocks = 0;
    // Zero before the first block, as in a fresh run, whatever track the
    // reader streamed before.
    std::fill(reader.StreamBuffer.begin(), reader.StreamBuffer.end(), 0);
    if (!fetchStreamBlock(reader)) {
        return reader.bundleEndBlock >= 0 ? StreamStart::BundleCut : StreamStart::NoBlocks;
    }
    // The zero tail after the block never matches, so a tag found lies wholly
    // in the block (8188 at the latest); the first match wins.
    static_assert(StreamTailSize >= static_cast<std::int32_t>(DataTag.size()) - 1);
    std::int32_t tag = -1;
    for (std::int32_t p = 0; p < StreamBlockSize; ++p) {
        if (std::equal(DataTag.begin(), DataTag.end(), reader.StreamBuffer.begin() + p)) {
            tag = p;
            break;
        }
    }
    if (tag < 0) {
        return StreamStart::NoDataTag;
    }
    // The tag and the four bytes after it are skipped. A start past the block
    // begins at byte 0 of the next one.
    reader.position = tag + DataTagSkip;
    reader.startByte = reader.position;
    return StreamStart::Ready;
}

std::int32_t fillBatch(StreamReader& reader) {
    const CodePaths paths = reader.decoder.paths;
    reader.SampleCount = 0;
    while (reader.SampleCount < SampleBatchSize && !reader.ended) {
        // Whole triples inside the current block go straight through...
        const std::int32_t inBlock = std::max(0, (StreamBlockSize - reader.position) / 3);
        const std::int32_t room = (SampleBatchSize - reader.SampleCount) / 2;
        const std::int32_t triples = std::min(inBlock, room);
        const std::uint8_t* const bytes = reader.StreamBuffer.data() + reader.position;
        const std::int32_t done =
            paths.vector
                ? unpackTriplesVector(bytes, reader.SampleBuffer.data() + reader.SampleCount,
                                      triples, paths.wide)
                : 0;
        reader.SampleCount += 2 * done;
        for (std::int32_t t = done; t < triples; ++t) {
            storeTriple(reader, bytes[3 * t], bytes[3 * t + 1], bytes[3 * t + 2]);
        }
        reader.position += 3 * triples;
        if (reader.SampleCount == SampleBatchSize) {
            break;
        }
        // ...and one that straddles the block boundary takes its bytes one at
        // a time, fetching the next block when its first byte is needed.
        std::uint8_t b0 = 0;
        std::uint8_t b1 = 0;
        std::uint8_t b2 = 0;
        if (takeByte(reader, b0) && takeByte(reader, b1) && takeByte(reader, b2)) {
            storeTriple(reader, b0, b1, b2);
        }
    }
    return reader.SampleCount;
}

std::int64_t samplesRemaining(const StreamReader& reader, std::int32_t endBlock) {
    if (reader.ended) {
        return 0;
    }
    const BlockTable& blocks = reader.track.blocks;
    // A position past the block starts the next block at its byte 0.
    const std::int64_t inBlock = std::max(0, StreamBlockSize - reader.position);
    const std::int64_t blocksToCome =
        std::max(0, std::min(endBlock, blocks.count) - blocks.nextIndex);
    return 2 * ((inBlock + blocksToCome * StreamBlockSize) / 3);
}

void seekStream(StreamReader& reader, std::int64_t frame) {
    BlockTable& blocks = reader.track.blocks;
    // The first block supplies its bytes from the start on (none when the
    // start lies past it); every later block supplies all of its bytes.
    const std::int64_t firstBytes = std::max(0, StreamBlockSize - reader.startByte);
    const std::int64_t byte = 3 * std::max<std::int64_t>(0, frame);
    std::int32_t block = 0;
    std::int32_t position = reader.startByte + static_cast<std::int32_t>(byte);
    if (byte >= firstBytes) {
        block = 1 + static_cast<std::int32_t>((byte - firstBytes) / StreamBlockSize);
        position = static_cast<std::int32_t>((byte - firstBytes) % StreamBlockSize);
    }
    reader.SampleCount = 0;
    reader.ended = false;
    reader.bundleEndBlock = -1;
    if (block >= blocks.count) {
        reader.ended = true;
        return;
    }
    // A short block leaves the bytes of the blocks before it in place past its
    // result, and those are played. Back from the target, the first block
    // that fills the whole buffer (or the zeros before block 0) leaves it as
    // streaming does; from there every block up to the target is fetched.
    std::int32_t from = block - 1;
    for (; from >= 0; --from) {
        blocks.nextIndex = from;
        if (!fetchStreamBlock(reader)) {
            return;
        }
        if (reader.lastDelivered == StreamBlockSize) {
            break;
        }
    }
    if (from < 0) {
        std::fill(reader.StreamBuffer.begin(), reader.StreamBuffer.end(), 0);
    }
    blocks.nextIndex = from + 1;
    for (std::int32_t next = from + 1; next <= block; ++next) {
        if (!fetchStreamBlock(reader)) {
            return;
        }
    }
    reader.position = position;
}
