#pragma once
// The music bundle's format, written down once for every program that reads
// or writes it: the sound the tracks make, the packed stream of 12-bit
// stereo triples in blocks of 8192 bytes, and each track's "COMP" header
// with its block table.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The sound the tracks make.
#include "audio/audio_format.h"

// A 12-bit value, offset by 2048: 0 .. 4095, and 2048 is silence.
inline constexpr std::uint16_t SilenceValue = 2048;
inline constexpr std::uint32_t LargestValue = 4095;

// The 16-bit sample the player makes of a 12-bit value: -32768 for 0,
// 0 for 2048, 32752 for 4095.
inline constexpr std::int16_t widenValue(std::uint32_t value) {
    return static_cast<std::int16_t>((static_cast<std::int32_t>(value) - SilenceValue) * 16);
}
static_assert(widenValue(0) == -32768 && widenValue(SilenceValue) == 0 &&
              widenValue(LargestValue) == 32752);

// A triple b0 b1 b2 carries both values of a frame: the left value's low
// byte, both values' high nibbles (the left one low), the right value's low
// byte.
inline constexpr std::int32_t TripleBytes = 3;
inline constexpr std::uint32_t tripleLeft(std::uint8_t b0, std::uint8_t b1) {
    return (b1 & 0x0Fu) * 256u + b0;
}
inline constexpr std::uint32_t tripleRight(std::uint8_t b1, std::uint8_t b2) {
    return (b1 & 0xF0u) * 16u + b2;
}
inline constexpr std::array<std::uint8_t, TripleBytes> packTriple(std::uint32_t left,
                                                                  std::uint32_t right) {
    return {static_cast<std::uint8_t>(left & 0xFFu),
            static_cast<std::uint8_t>(((right >> 4) & 0xF0u) | ((left >> 8) & 0x0Fu)),
            static_cast<std::uint8_t>(right & 0xFFu)};
}

// The packed stream: every block is this many stream bytes, whatever its
// decoded length. The samples begin this many bytes after the "DATA" tag in
// the first block: the tag and the four bytes after it are skipped.
inline constexpr std::int32_t StreamBlockSize = 8192;
inline constexpr std::array<std::uint8_t, 4> DataTag{'D', 'A', 'T', 'A'};
inline constexpr std::int32_t DataTagSkip = 8;

// A track: a 16-byte header, "COMP" and the block count, then one 16-byte
// entry per block: its offset from the header, its stored size and codec.
// Every number is 32-bit big-endian.
inline constexpr std::size_t TrackHeaderSize = 16;
inline constexpr std::size_t BlockEntrySize = 16;
inline constexpr std::array<std::uint8_t, 4> TrackMagic{'C', 'O', 'M', 'P'};
// The most blocks a track may have.
inline constexpr std::int32_t MaxBlocks = 4096;

inline constexpr std::int32_t CodecRaw = 0;
inline constexpr std::int32_t Codec10 = 10;
inline constexpr std::int32_t Codec11 = 11;
inline constexpr std::int32_t Codec12 = 12;

inline constexpr bool isKnownCodec(std::uint32_t codec) {
    return codec == CodecRaw || codec == Codec10 || codec == Codec11 || codec == Codec12;
}

inline constexpr std::uint32_t readBigEndian32(std::span<const std::uint8_t, 4> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline constexpr void writeBigEndian32(std::span<std::uint8_t, 4> bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

struct TrackHeaderFields {
    bool hasMagic;
    // The four bytes where "COMP" belongs, read as one little-endian number
    // (as the player prints a wrong one).
    std::uint32_t magic;
    std::uint32_t blockCount;
};

inline constexpr TrackHeaderFields
parseTrackHeader(std::span<const std::uint8_t, TrackHeaderSize> header) {
    return {.hasMagic = header[0] == TrackMagic[0] && header[1] == TrackMagic[1] &&
                        header[2] == TrackMagic[2] && header[3] == TrackMagic[3],
            .magic = std::uint32_t{header[0]} | (std::uint32_t{header[1]} << 8) |
                     (std::uint32_t{header[2]} << 16) | (std::uint32_t{header[3]} << 24),
            .blockCount = readBigEndian32(header.subspan<4, 4>())};
}

inline constexpr std::array<std::uint8_t, TrackHeaderSize>
trackHeaderBytes(std::uint32_t blockCount) {
    std::array<std::uint8_t, TrackHeaderSize> header{};
    std::copy(TrackMagic.begin(), TrackMagic.end(), header.begin());
    writeBigEndian32(std::span(header).subspan<4, 4>(), blockCount);
    return header;
}

struct BlockEntry {
    std::uint32_t offset; // from the start of the track header
    std::uint32_t storedSize;
    std::uint32_t codec;
};

// The entry's last four bytes are not used.
inline constexpr BlockEntry parseBlockEntry(std::span<const std::uint8_t, BlockEntrySize> entry) {
    return {.offset = readBigEndian32(entry.subspan<0, 4>()),
            .storedSize = readBigEndian32(entry.subspan<4, 4>()),
            .codec = readBigEndian32(entry.subspan<8, 4>())};
}

inline constexpr std::array<std::uint8_t, BlockEntrySize> blockEntryBytes(const BlockEntry& block) {
    std::array<std::uint8_t, BlockEntrySize> entry{};
    writeBigEndian32(std::span(entry).subspan<0, 4>(), block.offset);
    writeBigEndian32(std::span(entry).subspan<4, 4>(), block.storedSize);
    writeBigEndian32(std::span(entry).subspan<8, 4>(), block.codec);
    return entry;
}
