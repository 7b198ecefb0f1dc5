#pragma once
// The stored LZ stream of a block as a list of tokens, for the decoder fuzz
// targets' structure-aware mutator: parsing stored bytes into tokens and
// writing tokens back as stored bytes, with every control word where the
// decoder reloads it (the moment the 16th flag bit of the one before is
// taken, ahead of that token's operand bytes).
#include <cstdint>
#include <span>
#include <vector>

enum class LzTokenKind : std::uint8_t {
    Literal,  // flag 1, value
    Short,    // flags 0 0 a b: count 3 to 6, distance byte d (offset d - 256)
    Long,     // flags 0 1: b1, b2 with count field 1 to 15
    Extended, // flags 0 1: b1, b2 with count field 0, e of 1 to 255 (count e + 1)
    End,      // flags 0 1: b1, b2 with count field 0, e of 0
};

struct LzToken {
    LzTokenKind kind = LzTokenKind::Literal;
    std::uint8_t value = 0; // Literal: the byte; Short: d; Long, Extended, End: b1
    std::uint8_t high = 0;  // Long, Extended, End: b2's high nibble (0 to 15)
    std::uint8_t count = 0; // Short: 3 to 6; Long: b2's count field 1 to 15; Extended: e
    bool operator==(const LzToken&) const = default;
};

struct LzTokens {
    std::vector<LzToken> tokens;
    // The stored bytes after the end marker (none when there is no end
    // marker: whatever followed the last whole token is dropped).
    std::vector<std::uint8_t> trailer;
    // The bits of the last control word that no flag took after the end
    // marker, from its lowest untaken bit on; the decoder never reads them,
    // but an encoder may set them.
    std::uint16_t spareFlags = 0;
};

// The whole tokens of stored, up to and including an end marker.
LzTokens parseLzTokens(std::span<const std::uint8_t> stored);

// The stored bytes of tokens, then the trailer.
std::vector<std::uint8_t> writeLzTokens(const LzTokens& tokens);

// Bytes the tokens make, end marker excluded.
std::int64_t lzTokensOutput(std::span<const LzToken> tokens);
