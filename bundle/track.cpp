#include "bundle/track.h"

#include <cstdlib>

#include "platform/bundle_source.h"
#include "platform/console.h"
#include "platform/files.h"

BlockTable Blocks{};
std::FILE* BundleFile = nullptr;
std::uint32_t TrackStreamOffset = 0;

namespace {

enum class EntryAdd { Added, Dropped, Full };

// Full when the entry trips the block limit.
EntryAdd addBlock(const BlockEntry& entry) {
    const std::int32_t slot = Blocks.count;
    Blocks.absoluteOffset[slot] = std::int64_t{TrackStreamOffset} + entry.offset;
    Blocks.storedSize[slot] = static_cast<std::int32_t>(entry.storedSize);
    Blocks.codec[slot] = static_cast<std::int32_t>(entry.codec);
    ++Blocks.count;

    // The limit is tested first: once 4096 blocks are in, any further entry
    // ends the load, whatever its codec.
    if (Blocks.count > MaxBlocks) {
        return EntryAdd::Full;
    }
    if (!isKnownCodec(entry.codec)) {
        --Blocks.count;
        return EntryAdd::Dropped;
    }
    return EntryAdd::Added;
}

} // namespace

TrackOpening readTrackHeader(std::FILE* bundle, std::uint32_t streamOffset) {
    BundleFile = bundle;
    TrackStreamOffset = streamOffset;
    Blocks.count = 0;
    Blocks.nextIndex = 0;
    seekFile(bundle, streamOffset);

    std::array<std::uint8_t, TrackHeaderSize> header{};
    const std::size_t headerRead = std::fread(header.data(), 1, header.size(), bundle);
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

bool loadTableEntries(TrackOpening& opening) {
    while (opening.outcome == TrackLoad::Loaded && opening.entriesLeft > 0) {
        --opening.entriesLeft;
        std::array<std::uint8_t, BlockEntrySize> bytes{};
        if (std::fread(bytes.data(), 1, bytes.size(), BundleFile) != bytes.size()) {
            opening.outcome = TrackLoad::TableCut;
            break;
        }
        const BlockEntry entry = parseBlockEntry(bytes);
        const EntryAdd added = addBlock(entry);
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

TrackOpening loadTrack(std::FILE* bundle, std::uint32_t streamOffset) {
    TrackOpening opening = readTrackHeader(bundle, streamOffset);
    while (loadTableEntries(opening)) {
    }
    return opening;
}

bool trackOpens(std::FILE* bundle, std::uint32_t streamOffset) {
    const TrackOpening opening = loadTrack(bundle, streamOffset);
    return opening.outcome == TrackLoad::Loaded && Blocks.count > 0;
}

void openTrack(const char* bundlePath, std::uint32_t streamOffset) {
    // The bundle itself, or a folder, CD image or drive that holds it.
    const BundleSource source = openBundleSource(bundlePath);
    std::FILE* const bundle = source.file;
    if (bundle == nullptr) {
        printPath(bundlePath);
        if (source.fault == BundleSourceFault::NotFound ||
            source.fault == BundleSourceFault::NoBundleInImage ||
            source.fault == BundleSourceFault::NotAFile) {
            printMessage(" not found\n");
        } else {
            printMessage(": %s\n", bundleSourceProblem(source.fault));
        }
        std::exit(1);
    }
    // Each entry of an unknown codec is reported as it is dropped.
    TrackOpening opening = readTrackHeader(bundle, streamOffset);
    while (loadTableEntries(opening)) {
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
    BundleFile = nullptr;
    std::exit(1);
}
