/*
 * Opens a bundle and examines its catalogue rows for faults. openRow loads a row's track header
 * and block table, starts its stream and reduces each failure to a RowState. checkRow then fetches
 * every remaining block through the same StreamReader and sorts the fault notes into lists by
 * kind, so the reader carries one row from opening to checking. rowProblems turns a RowCheck into
 * sentences, merging consecutive block numbers into ranges, and parseTrackNumbers reads track
 * choices from words.
 */
#include "tools/common/track_survey.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "bundle/fetch_block.h"
#include "bundle/track.h"
#include "codec/decoders.h"
#include "media/bundle_source.h"
#include "platform/file_commit.h"
#include "stream/stream_reader.h"

bool openBundle(OpenBundle& bundle, const std::string& path, std::string& error) {
    // Closing first lets one OpenBundle be opened again without keeping the file of an earlier
    // open.
    closeBundle(bundle);
    // The bundle file itself, a folder, a CD image or a drive, opened as
    // ZelvorTrack opens it, and refused in the same words.
    const BundleSource source = openBundleSource(path.c_str());
    if (source.file == nullptr) {
        // The message is the path followed directly by bundleSourceFailure's text.
        error = path + bundleSourceFailure(source);
        return false;
    }
    bundle.file = source.file;
    bundle.size = source.size;
    bundle.bytes = bundleBytes(source);
    return true;
}

void closeBundle(OpenBundle& bundle) {
    // Does nothing to the file when none is open; the fields are reset in every case.
    if (bundle.file != nullptr) {
        std::fclose(bundle.file);
    }
    bundle.file = nullptr;
    bundle.size = 0;
    bundle.bytes = {};
}

namespace {

// The first block whose read will come up short, where the stream ends;
// blocks.count when every block is whole.
std::int32_t firstCutBlock(const BlockTable& blocks, std::int64_t bundleSize) {
    for (std::int32_t i = 0; i < blocks.count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        // Wanted is the stored size capped at BlockInputSize; e.g. a block at offset 1000 storing
        // 300 bytes in a 1200-byte bundle ends at 1300, so it is cut.
        const std::int64_t wanted =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(blocks.storedSize[slot]),
                                    static_cast<std::uint32_t>(BlockInputSize));
        if (blocks.absoluteOffset[slot] + wanted > bundleSize) {
            return i;
        }
    }
    return blocks.count;
}

} // namespace

std::int32_t rowOfNumber(std::int32_t number) {
    // The row is the entry's distance from the start of TrackCatalogue, as rowForNumber returns a
    // reference into it.
    return static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
}

RowOpening openRow(StreamReader& reader, const OpenBundle& bundle, std::int32_t row) {
    const std::uint32_t offset = TrackCatalogue[static_cast<std::size_t>(row)].streamOffset;
    const BlockTable& blocks = reader.track.blocks;
    RowOpening opening;
    if (offset >= bundle.size) {
        return opening; // NoTrack
    }
    const TrackOpening load = loadTrack(reader.track, bundle.bytes, offset);
    opening.magic = load.magic;
    opening.blockCount = blocks.count;
    opening.droppedEntries = load.droppedEntries;
    switch (load.outcome) {
    case TrackLoad::Loaded:
        break;
    case TrackLoad::WrongMagic:
        // A magic of zero is counted as no track at all, not as a wrong header.
        opening.state = load.magic == 0 ? RowState::NoTrack : RowState::WrongMagic;
        return opening;
    case TrackLoad::HeaderCut:
        opening.state = RowState::HeaderCut;
        return opening;
    case TrackLoad::TableCut:
        opening.state = RowState::TableCut;
        return opening;
    case TrackLoad::TooManyBlocks:
        opening.state = RowState::TooManyBlocks;
        return opening;
    }
    for (std::int32_t i = 0; i < blocks.count; ++i) {
        opening.codecs.push_back(blocks.codec[static_cast<std::size_t>(i)]);
    }
    // Sorted and made distinct: one entry per codec the table uses.
    std::sort(opening.codecs.begin(), opening.codecs.end());
    opening.codecs.erase(std::unique(opening.codecs.begin(), opening.codecs.end()),
                         opening.codecs.end());

    switch (beginStream(reader)) {
    case StreamStart::NoBlocks:
        opening.state = RowState::NoBlocks;
        return opening;
    case StreamStart::NoDataTag:
        opening.state = RowState::NoDataTag;
        return opening;
    case StreamStart::BundleCut:
        opening.state = RowState::FirstBlockCut;
        return opening;
    case StreamStart::Ready:
        break;
    }
    opening.state = RowState::Ready;
    // Samples are counted only up to the first block the bundle cuts.
    opening.samples = samplesRemaining(reader, firstCutBlock(blocks, bundle.size));
    return opening;
}

namespace {

void noteBlock(RowCheck& check, const OpenBundle& bundle, const BlockTable& blocks,
               std::int32_t block, const BlockFetchNote& note) {
    // A block starting at or past the bundle's end is listed only as missing, with no other notes.
    if (blocks.absoluteOffset[static_cast<std::size_t>(block)] >= bundle.size) {
        check.missing.push_back(block);
        return;
    }
    if (note.storedSizeCut) {
        check.storedSizeCut.push_back(block);
    }
    // A block the bundle ends inside is not played: what its decode made of
    // the bytes that are not there says nothing more.
    if (note.readShort) {
        check.readShort.push_back(block);
        return;
    }
    if (note.decodeDamaged) {
        check.decodeDamaged.push_back(block);
    }
    if (note.resultCut) {
        check.resultCut.push_back(block);
    }
}

} // namespace

RowCheck checkRow(StreamReader& reader, const OpenBundle& bundle, std::int32_t row) {
    RowCheck check;
    check.opening = openRow(reader, bundle, row);
    const RowState state = check.opening.state;
    if (state != RowState::Ready && state != RowState::NoDataTag &&
        state != RowState::FirstBlockCut) {
        return check;
    }
    // beginStream has fetched block 0; the rest need only be fetched, since
    // reading the stream itself cannot fail. Blocks after one cut short are
    // checked too: the table may place them earlier in the file.
    const BlockTable& blocks = reader.track.blocks;
    // Block 0's note is the one beginStream left in reader.lastNote.
    noteBlock(check, bundle, blocks, 0, reader.lastNote);
    std::array<std::uint8_t, StreamBlockSize> block{};
    // Each fetch is numbered from the table's next index; the loop runs until no block is left.
    for (std::int32_t index = reader.track.blocks.nextIndex;; ++index) {
        const BlockFetch fetch = fetchNextBlock(reader.track, reader.decoder, block);
        if (fetch.status == NoBlockLeft) {
            break;
        }
        noteBlock(check, bundle, blocks, index, fetch.note);
    }
    return check;
}

std::string blockRanges(const std::vector<std::int32_t>& blocks) {
    std::string text;
    // Runs where each number is one more than the last merge; e.g. {2, 3, 4, 7, 9, 10} gives "2-4,
    // 7, 9-10".
    for (std::size_t i = 0; i < blocks.size();) {
        std::size_t last = i;
        while (last + 1 < blocks.size() && blocks[last + 1] == blocks[last] + 1) {
            ++last;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(blocks[i]);
        if (last > i) {
            // Appended piece by piece: GCC 12 at -O3 takes "-" + std::string
            // for an overlapping copy (a false -Wrestrict).
            text += '-';
            text += std::to_string(blocks[last]);
        }
        i = last + 1;
    }
    return text;
}

std::string openingProblem(const RowOpening& opening) {
    switch (opening.state) {
    case RowState::Ready:
        return "";
    case RowState::NoTrack:
        return "no track: the bundle ends, or holds zeros, where its header should begin";
    case RowState::WrongMagic: {
        char text[96];
        // Lowest byte first; e.g. magic 0x04030201 prints "01 02 03 04".
        std::snprintf(text, sizeof text,
                      "wrong header: the bytes %02x %02x %02x %02x instead of \"COMP\"",
                      opening.magic & 0xFFu, (opening.magic >> 8) & 0xFFu,
                      (opening.magic >> 16) & 0xFFu, opening.magic >> 24);
        return text;
    }
    case RowState::HeaderCut:
        return "track header cut short: the bundle ends inside it";
    case RowState::TableCut:
        return "block table cut short: the bundle ends inside it";
    case RowState::TooManyBlocks:
        return "too many blocks: more than " + std::to_string(MaxBlocks);
    case RowState::NoBlocks:
        return "no blocks";
    case RowState::NoDataTag:
        return "missing \"DATA\": the first block holds no \"DATA\" tag";
    case RowState::FirstBlockCut:
        return "cut short: the bundle ends inside the first block";
    }
    return "";
}

std::vector<std::string> rowProblems(const RowCheck& check) {
    std::vector<std::string> problems;
    const RowOpening& opening = check.opening;
    // Dropped table entries come first, even for a row that opens.
    if (opening.droppedEntries > 0) {
        problems.push_back(std::to_string(opening.droppedEntries) +
                           (opening.droppedEntries == 1 ? " table entry" : " table entries") +
                           " of an unknown codec dropped");
    }
    // A first block cut short is listed with the other cut blocks below.
    if (opening.state != RowState::Ready && opening.state != RowState::FirstBlockCut) {
        problems.push_back(openingProblem(opening));
    }
    // Fixes the order in which the kinds of block fault are listed; missing blocks follow with
    // their own wording.
    const struct {
        const std::vector<std::int32_t>& blocks;
        const char* what;
    } noted[] = {
        {check.decodeDamaged, "damaged: the stored stream runs out or expands past the buffers"},
        {check.readShort, "cut short: the bundle ends inside the block"},
        {check.storedSizeCut, "stored size cut: larger than the block input buffer"},
        {check.resultCut, "result cut: decodes to more than 8192 bytes"},
    };
    for (const auto& note : noted) {
        if (!note.blocks.empty()) {
            // E.g. decodeDamaged holding 5 and 6 gives "blocks 5-6 damaged: ...".
            problems.push_back((note.blocks.size() == 1 ? "block " : "blocks ") +
                               blockRanges(note.blocks) + " " + note.what);
        }
    }
    if (!check.missing.empty()) {
        problems.push_back(
            check.missing.size() == 1
                ? "block " + blockRanges(check.missing) + " missing: the bundle ends before it"
                : "blocks " + blockRanges(check.missing) + " missing: the bundle ends before them");
    }
    return problems;
}

bool parseTrackNumbers(const std::vector<std::string>& words, bool eachOnce,
                       std::vector<std::int32_t>& numbers, std::string& error) {
    const std::int32_t visible = visibleCount();
    std::vector<bool> chosen(static_cast<std::size_t>(visible), false);
    // With eachOnce a number already taken is skipped, so "3 all" gives 3 then the others in
    // order; without it, "1 1" gives 1 twice.
    const auto take = [&](std::int32_t number) {
        if (!eachOnce || !chosen[static_cast<std::size_t>(number)]) {
            chosen[static_cast<std::size_t>(number)] = true;
            numbers.push_back(number);
        }
    };
    for (const std::string& word : words) {
        if (word == "all") {
            for (std::int32_t n = 0; n < visible; ++n) {
                take(n);
            }
            continue;
        }
        std::int32_t number = -1;
        const char* const end = word.data() + word.size();
        const auto [stop, failure] = std::from_chars(word.data(), end, number);
        // Rejects "+1", "1.0", negatives and numbers past the last visible track; numbers taken
        // before the bad word stay in numbers.
        if (failure != std::errc{} || stop != end || number < 0 || number >= visible) {
            error = "track must be a number from 0 to " + std::to_string(visible - 1) +
                    " or all, not '" + word + "'";
            return false;
        }
        take(number);
    }
    return true;
}
