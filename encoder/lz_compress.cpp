/*
 * Compresses a byte block into an LZ stream. The input is placed after LzWindow zero bytes, and
 * each position's longest matches are found through hash chains over that buffer. A shortest-cost
 * parse then picks literal, short, long or extended tokens, and walking back through via recovers
 * the chosen tokens. lzEmit writes them as 16-bit little-endian control words of flag bits, with
 * each word's two bytes reserved ahead of the operand bytes that follow it.
 */
#include "encoder/lz_compress.h"

#include <algorithm>
#include <array>
#include <limits>

namespace {

// A short distance is stored as one byte, 256 minus distance, so distance 1 becomes 255 and
// distance 256 becomes 0.
constexpr std::int32_t ShortReach = 256;
constexpr std::int32_t HashBits = 13;
constexpr std::int32_t HashSize = 1 << HashBits;
// How many earlier positions with the same hash are compared at each byte.
// Deeper searches gain well under 1% on music and cost twice the time.
constexpr std::int32_t ChainDepth = 16;

// These are the bit costs of each form: literal 1+8, short 4+8, long 2+16, extended 2+24.
constexpr std::int32_t LiteralBits = 9;
constexpr std::int32_t ShortBits = 12;
constexpr std::int32_t LongBits = 18;
constexpr std::int32_t ExtendedBits = 26;

// The three bytes are packed big-endian, multiplied, and the top HashBits bits are kept, giving an
// index below HashSize.
std::uint32_t hash3(const std::uint8_t* p) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    return (v * 2654435761u) >> (32 - HashBits);
}

// wordAt is the offset of the two bytes reserved for the current control word; bits counts the
// flags already placed in it, filled from bit 0 upward.
struct ControlWriter {
    std::vector<std::uint8_t>& out;
    std::size_t wordAt;
    std::uint16_t word;
    std::int32_t bits;
};

void putWord(ControlWriter& w) {
    w.out[w.wordAt] = static_cast<std::uint8_t>(w.word & 0xFF);
    w.out[w.wordAt + 1] = static_cast<std::uint8_t>(w.word >> 8);
}

void putBit(ControlWriter& w, std::uint32_t bit) {
    w.word = static_cast<std::uint16_t>(w.word | (bit << w.bits));
    ++w.bits;
    if (w.bits == 16) {
        // The expander reads the next word as soon as it takes this bit.
        putWord(w);
        // Reserving here puts the new word ahead of any operand bytes of the token whose flag just
        // completed the old one.
        w.wordAt = w.out.size();
        w.out.push_back(0);
        w.out.push_back(0);
        w.word = 0;
        w.bits = 0;
    }
}

void putLongOperands(std::vector<std::uint8_t>& out, std::int32_t distance,
                     std::int32_t countField) {
    const std::int32_t value = LzWindow - distance; // 0 .. 4095
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    // The high nibble carries value bits 8 to 11 and the low nibble the count field. Long counts 4
    // to 18 give 1 to 15, leaving 0 for the extended form.
    out.push_back(static_cast<std::uint8_t>(((value >> 8) << 4) | countField));
}

// Best candidates at one position: the longest match anywhere in the window
// and the longest one close enough for the short form.
struct MatchPair {
    // The short pair is tracked separately because a shorter match within ShortReach can cost less
    // than a longer distant one.
    std::int32_t anyLength;
    std::int32_t anyDistance;
    std::int32_t shortLength;
    std::int32_t shortDistance;
};

struct Step {
    // from is the position the token starts at; the token covers from up to the index of this
    // Step.
    std::int32_t from;
    LzToken token;
};

} // namespace

std::vector<std::uint8_t> lzEmit(std::span<const LzToken> tokens) {
    // The first control word is reserved at offset 0.
    std::vector<std::uint8_t> out(2, 0);
    ControlWriter w{out, 0, 0, 0};
    for (const LzToken& t : tokens) {
        switch (t.kind) {
        case LzTokenKind::Literal:
            putBit(w, 1);
            out.push_back(t.literal);
            break;
        case LzTokenKind::Short: {
            // Counts 3 to 6 become 0 to 3, sent as two flags with the high bit first.
            const std::int32_t c = t.count - 3;
            putBit(w, 0);
            putBit(w, 0);
            putBit(w, static_cast<std::uint32_t>(c >> 1));
            putBit(w, static_cast<std::uint32_t>(c & 1));
            out.push_back(static_cast<std::uint8_t>(ShortReach - t.distance));
            break;
        }
        case LzTokenKind::Long:
            putBit(w, 0);
            putBit(w, 1);
            putLongOperands(out, t.distance, t.count - 3);
            break;
        case LzTokenKind::Extended:
            putBit(w, 0);
            putBit(w, 1);
            putLongOperands(out, t.distance, 0);
            // The stored byte is the count minus one, so a count of 30 stores 29.
            out.push_back(static_cast<std::uint8_t>(t.count - 1));
            break;
        }
    }
    // End marker: the long form with a zero count field and a zero extension.
    putBit(w, 0);
    putBit(w, 1);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0);
    // Flushes the last, partly filled word; its unused high bits stay zero.
    putWord(w);
    return out;
}

std::vector<std::uint8_t> lzCompress(std::span<const std::uint8_t> input) {
    const std::int32_t size = static_cast<std::int32_t>(input.size());
    // The zero history that the expander sees before the output starts.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(LzWindow) + input.size(), 0);
    std::copy(input.begin(), input.end(), buffer.begin() + LzWindow);
    const std::int32_t end = static_cast<std::int32_t>(buffer.size());

    std::vector<std::int32_t> head(HashSize, -1);
    // head holds the newest position for each hash, and previous links each position to the next
    // older one with the same hash.
    std::vector<std::int32_t> previous(buffer.size(), -1);
    const auto insert = [&](std::int32_t pos) {
        // The last two positions have no full triple and are not hashed.
        if (pos + 3 > end) {
            return;
        }
        const std::uint32_t h = hash3(&buffer[static_cast<std::size_t>(pos)]);
        previous[static_cast<std::size_t>(pos)] = head[h];
        head[h] = pos;
    };
    // Hashing the zero history lets leading runs of zeros match it.
    for (std::int32_t pos = 0; pos < LzWindow; ++pos) {
        insert(pos);
    }

    // Shortest-cost parse over the positions: cost[i] is the fewest bits that
    // produce the first i bytes.
    constexpr std::int32_t Unreached = std::numeric_limits<std::int32_t>::max();
    std::vector<std::int32_t> cost(static_cast<std::size_t>(size) + 1, Unreached);
    std::vector<Step> via(cost.size());
    cost.front() = 0;
    const auto relax = [&](std::int32_t from, std::int32_t to, std::int32_t bits,
                           const LzToken& token) {
        const std::int32_t c = cost[static_cast<std::size_t>(from)] + bits;
        if (c < cost[static_cast<std::size_t>(to)]) {
            cost[static_cast<std::size_t>(to)] = c;
            via[static_cast<std::size_t>(to)] = Step{from, token};
        }
    };

    for (std::int32_t i = 0; i < size; ++i) {
        const std::int32_t pos = LzWindow + i;
        // A match may extend past pos into the bytes it is copying, since only buffer contents are
        // compared.
        const std::int32_t limit = std::min(LzMaxCount, size - i);
        MatchPair best{0, 0, 0, 0};
        if (limit >= 3) {
            std::int32_t candidate = head[hash3(&buffer[static_cast<std::size_t>(pos)])];
            for (std::int32_t depth = 0; depth < ChainDepth && candidate >= 0; ++depth) {
                const std::int32_t distance = pos - candidate;
                // Chains run from newest to oldest, so the first candidate beyond the window ends
                // the search.
                if (distance > LzWindow) {
                    break;
                }
                std::int32_t length = 0;
                while (length < limit && buffer[static_cast<std::size_t>(candidate + length)] ==
                                             buffer[static_cast<std::size_t>(pos + length)]) {
                    ++length;
                }
                if (length > best.anyLength) {
                    best.anyLength = length;
                    best.anyDistance = distance;
                }
                if (distance <= ShortReach && length > best.shortLength) {
                    best.shortLength = length;
                    best.shortDistance = distance;
                }
                // The search stops once a full-length match and a short match of 6, the longest
                // short count, are both found.
                if (best.anyLength == limit && best.shortLength >= 6) {
                    break;
                }
                candidate = previous[static_cast<std::size_t>(candidate)];
            }
        }
        // pos is inserted after its own search so it never matches itself.
        insert(pos);

        relax(i, i + 1, LiteralBits,
              LzToken{LzTokenKind::Literal, input[static_cast<std::size_t>(i)], 0, 0});
        // Every length is offered, because a shorter match may let the next token start somewhere
        // cheaper.
        for (std::int32_t n = 3; n <= std::min(6, best.shortLength); ++n) {
            relax(i, i + n, ShortBits, LzToken{LzTokenKind::Short, 0, best.shortDistance, n});
        }
        // The long form starts at 4 because a count field of 0 marks the extended form.
        for (std::int32_t n = 4; n <= std::min(18, best.anyLength); ++n) {
            relax(i, i + n, LongBits, LzToken{LzTokenKind::Long, 0, best.anyDistance, n});
        }
        // A length-3 extended token covers a distant three-byte match that the short form cannot
        // reach and the long form cannot encode.
        if (best.anyLength >= 3) {
            relax(i, i + 3, ExtendedBits, LzToken{LzTokenKind::Extended, 0, best.anyDistance, 3});
        }
        // Every extended length costs the same; the longest, and a few just
        // past the long form's reach, cover the useful choices.
        for (std::int32_t n = 19; n <= std::min(best.anyLength, 26); ++n) {
            relax(i, i + n, ExtendedBits, LzToken{LzTokenKind::Extended, 0, best.anyDistance, n});
        }
        if (best.anyLength > 26) {
            relax(i, i + best.anyLength, ExtendedBits,
                  LzToken{LzTokenKind::Extended, 0, best.anyDistance, best.anyLength});
        }
    }

    std::vector<LzToken> tokens;
    // The literal edge from each i to i+1 gives every position a finite cost, so this walk always
    // reaches 0.
    for (std::int32_t at = size; at > 0; at = via[static_cast<std::size_t>(at)].from) {
        tokens.push_back(via[static_cast<std::size_t>(at)].token);
    }
    std::reverse(tokens.begin(), tokens.end());
    return lzEmit(tokens);
}
