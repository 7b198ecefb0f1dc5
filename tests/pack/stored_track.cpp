/*
 * Reads one track back out of a bundle file: the catalogue row gives the track's offset, the
 * header there must carry the magic and at most MaxBlocks blocks, and each table entry after the
 * header points, relative to that offset, at the stored bytes to read.
 */
#include "tests/pack/stored_track.h"

#include <array>
#include <fstream>

#include "bundle/bundle_format.h"
#include "bundle/catalogue.h"

namespace {

bool readAt(std::ifstream& file, std::int64_t at, std::uint8_t* to, std::size_t size) {
    file.seekg(at);
    file.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(size));
    // good() turns false on a short read as well as a failed seek, and the stream stays failed, so
    // later reads fail too.
    return file.good();
}

} // namespace

bool readTrack(const std::string& path, std::int32_t row, std::vector<StoredBlock>& blocks,
               std::string& error) {
    if (row < 0 || row >= CatalogueRows) {
        error = "catalogue row " + std::to_string(row) + " does not exist";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const std::int64_t base = TrackCatalogue[static_cast<std::size_t>(row)].streamOffset;
    std::array<std::uint8_t, TrackHeaderSize> header{};
    const bool headerRead = readAt(file, base, header.data(), header.size());
    const TrackHeaderFields fields = parseTrackHeader(header);
    if (!headerRead || !fields.hasMagic) {
        error = "no track header at row " + std::to_string(row) + " of " + path;
        return false;
    }
    if (fields.blockCount > static_cast<std::uint32_t>(MaxBlocks)) {
        error = "the track at row " + std::to_string(row) + " claims " +
                std::to_string(fields.blockCount) + " blocks";
        return false;
    }
    blocks.clear();
    bool ok = true;
    // Having ok in the condition stops the loop at the first failed read.
    for (std::uint32_t k = 0; ok && k < fields.blockCount; ++k) {
        std::array<std::uint8_t, BlockEntrySize> bytes{};
        ok = readAt(file, base + static_cast<std::int64_t>(TrackHeaderSize + BlockEntrySize * k),
                    bytes.data(), bytes.size());
        const BlockEntry entry = parseBlockEntry(bytes);
        StoredBlock block{entry.offset, entry.storedSize, entry.codec, {}};
        block.bytes.resize(block.storedSize);
        ok = ok && readAt(file, base + block.offset, block.bytes.data(), block.bytes.size());
        // A block whose read failed is still appended, so on failure blocks ends with that partial
        // block.
        blocks.push_back(std::move(block));
    }
    if (!ok) {
        error = "the track at row " + std::to_string(row) + " of " + path + " is cut short";
    }
    return ok;
}
