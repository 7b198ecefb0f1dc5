#include "bundle/track.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "media/bundle_source.h"
#include "platform/console.h"

namespace {

enum class EntryAdd { Added, Dropped, Full };

// Full when the entry trips the block limit.
EntryAdd addBlock(BundleTrack& track, const BlockEntry& entry) {
    BlockTable& blocks = track.blocks;
    const std::int32_t slot = blocks.count;
    blocks.absoluteOffset[slot] = std::int64_t{track.streamOffset} + entry.offset;
    blocks.storedSize[slot] = static_cast<std::int32_t>(entry.storedSize);
    blocks.codec[slot] = static_cast<std::int32_t>(entry.codec);
    ++blocks.count;

    // The limit is tested first: once 4096 blocks are in, any further entry
    // ends the load, whatever its codec.
    if (blocks.count > MaxBlocks) {
        return EntryAdd::Full;
    }
    if (!isKnownCodec(entry.codec)) {
        --blocks.count;
        return EntryAdd::Dropped;
    }
    return EntryAdd::Added;
}

} // namespace

TrackOpening readTrackHeader(BundleTrack& track, const ByteSource& bundle,
                             std::uint32_t streamOffset) {
    track.source = bundle;
    track.streamOffset = streamOffset;
    track.blocks.count = 0;
    track.blocks.nextIndex = 0;
    track.nextEntryAt = std::int64_t{streamOffset} + std::int64_t{TrackHeaderSize};

    std::array<std::uint8_t, TrackHeaderSize> header{};
    const std::size_t headerRead = readSourceAt(bundle, streamOffset, header.data(), header.size());
    const TrackHeaderFields fields = parseTrackHeader(header);
    TrackOpening opening{.outcome = TrackLoad::Loaded,
                         .magic = fields.magic,
                         .droppedEntries = 0,
                         .droppedCodec = 0,
                         .entriesLeft = 0};
    // Four bytes are enough to tell a wrong magic from a header cut short.
    if (headerRead >= TrackMagic.size() && !fields.hasMagic) {
        opening.outcome = TrackLoad::WrongMagic;
    } else if (headerRead != header.size()) {
        // A copy that ends inside the header or the table is damaged: stop
        // rather than use bytes that were never read.
        opening.outcome = TrackLoad::HeaderCut;
    } else {
        opening.entriesLeft = fields.blockCount;
    }
    return opening;
}

bool loadTableEntries(BundleTrack& track, TrackOpening& opening) {
    // The table is read a chunk of entries at a time: one read per entry
    // would cost a system call each.
    constexpr std::uint32_t ChunkEntries = 256;
    std::array<std::uint8_t, ChunkEntries * BlockEntrySize> chunk;
    std::size_t chunkEntries = 0;
    std::size_t chunkUsed = 0;
    while (opening.outcome == TrackLoad::Loaded && opening.entriesLeft > 0) {
        if (chunkUsed == chunkEntries) {
            const std::size_t wanted = std::min(opening.entriesLeft, ChunkEntries) * BlockEntrySize;
            chunkEntries = readSourceAt(track.source, track.nextEntryAt, chunk.data(), wanted) /
                           BlockEntrySize;
            chunkUsed = 0;
        }
        --opening.entriesLeft;
        if (chunkUsed == chunkEntries) {
            opening.outcome = TrackLoad::TableCut;
            break;
        }
        const auto bytes = std::span<const std::uint8_t, BlockEntrySize>(
            chunk.data() + chunkUsed * BlockEntrySize, BlockEntrySize);
        ++chunkUsed;
        track.nextEntryAt += std::int64_t{BlockEntrySize};
        const BlockEntry entry = parseBlockEntry(bytes);
        const EntryAdd added = addBlock(track, entry);
        if (added == EntryAdd::Full) {
            opening.outcome = TrackLoad::TooManyBlocks;
            break;
        }
        if (added == EntryAdd::Dropped) {
            ++opening.droppedEntries;
            opening.droppedCodec = static_cast<std::int32_t>(entry.codec);
            return true;
        }
    }
    return false;
}

TrackOpening loadTrack(BundleTrack& track, const ByteSource& bundle, std::uint32_t streamOffset) {
    TrackOpening opening = readTrackHeader(track, bundle, streamOffset);
    while (loadTableEntries(track, opening)) {
    }
    return opening;
}

bool trackOpens(BundleTrack& track, const ByteSource& bundle, std::uint32_t streamOffset) {
    const TrackOpening opening = loadTrack(track, bundle, streamOffset);
    return opening.outcome == TrackLoad::Loaded && track.blocks.count > 0;
}

void openTrack(BundleTrack& track, const char* bundlePath, std::uint32_t streamOffset) {
    // The bundle itself, or a folder, CD image or drive that holds it.
    const BundleSource source = openBundleSource(bundlePath);
    std::FILE* const bundle = source.file;
    if (bundle == nullptr) {
        printPath(bundlePath);
        printMessage("%s\n", bundleSourceFailure(source).c_str());
        std::exit(1);
    }
    // Each entry of an unknown codec is reported as it is dropped.
    TrackOpening opening = readTrackHeader(track, bundleBytes(source), streamOffset);
    while (loadTableEntries(track, opening)) {
        printMessage("Out of type range: %d!\n", opening.droppedCodec);
    }
    switch (opening.outcome) {
    case TrackLoad::Loaded:
        return;
    case TrackLoad::WrongMagic:
        printMessage("Magic: %x!\n", opening.magic);
        printMessage(
            "You must point at X:\\zelvor\\zelvormusic.bun, where X is your CDROM drive!\n");
        break;
    case TrackLoad::HeaderCut:
        printPath(bundlePath);
        printMessage(": track header cut short!\n");
        break;
    case TrackLoad::TableCut:
        printPath(bundlePath);
        printMessage(": block table cut short!\n");
        break;
    case TrackLoad::TooManyBlocks:
        printMessage("Out of block slots!\n");
        break;
    }
    std::fclose(bundle);
    track.source = {};
    std::exit(1);
}
