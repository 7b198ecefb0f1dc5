/*
 * Builds bundle images for tests. placeTrack writes a track header, a table with one big-endian
 * entry per block, then the blocks' stored bytes, at a given offset of an image. patterned fills
 * blocks and putTag writes the tag into them, while writeFile and readFile move images to and from
 * disk.
 */
#include "tests/support/test_bundle.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bundle/bundle_format.h"

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
void appendBigEndian32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

Bytes tableEntry(std::uint32_t blockOffset, std::uint32_t storedSize, std::uint32_t codec) {
    Bytes entry;
    appendBigEndian32(entry, blockOffset);
    appendBigEndian32(entry, storedSize);
    appendBigEndian32(entry, codec);
    appendBigEndian32(entry, 0xA5A5A5A5); // unused word, deliberately not zero
    return entry;
}

Bytes trackHeader(std::uint32_t declaredCount, std::uint8_t unusedFill) {
    Bytes header{'C', 'O', 'M', 'P'};
    appendBigEndian32(header, declaredCount);
    header.resize(TrackHeaderSize, unusedFill);
    return header;
}

void placeTrack(Bytes& image, std::uint32_t trackOffset, const std::vector<TestBlock>& blocks) {
    // Unused bytes that are not zero, so that no reader may count on zeros.
    Bytes track = trackHeader(static_cast<std::uint32_t>(blocks.size()), 0x11);
    // Block offsets count from the track's start, past a 16-byte header and one 16-byte entry per
    // block; with three blocks, the first block sits at 64.
    std::uint32_t blockOffset = static_cast<std::uint32_t>(16 + 16 * blocks.size());
    for (const TestBlock& block : blocks) {
        const Bytes entry =
            tableEntry(blockOffset, static_cast<std::uint32_t>(block.stored.size()), block.codec);
        track.insert(track.end(), entry.begin(), entry.end());
        blockOffset += static_cast<std::uint32_t>(block.stored.size());
    }
    for (const TestBlock& block : blocks) {
        track.insert(track.end(), block.stored.begin(), block.stored.end());
    }
    // Only grows the image, so bytes already past the track stay as they were.
    if (image.size() < trackOffset + track.size()) {
        image.resize(trackOffset + track.size(), 0);
    }
    std::copy(track.begin(), track.end(), image.begin() + trackOffset);
}

Bytes patterned(std::size_t count, std::uint32_t seed) {
    Bytes bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The mask keeps every byte at 63 or below, under every letter of DATA and data, so a tag
        // appears only where putTag writes one.
        b = static_cast<std::uint8_t>((state >> 24) & 0x3F);
    }
    return bytes;
}

// Needs at + 4 within the block.
void putTag(Bytes& block, std::size_t at) {
    std::copy_n("DATA", 4, block.begin() + static_cast<std::ptrdiff_t>(at));
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
