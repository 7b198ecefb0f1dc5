/*
 * Converts stored LZ bytes to tokens and back for the mutator. Flags come from 16-bit
 * little-endian control words, lowest bit first, interleaved with operand bytes. Parser reads them
 * as the decoder does, and Writer puts each new word at the same point, so a stream ending in an
 * end marker is written back byte for byte, its trailer and spare flags included. lzTokensOutput
 * sums the bytes that tokens make.
 */
#include "fuzz/lz_tokens.h"

namespace {

// pos starts past the first control word, which the caller loads into word; bitsLeft counts the
// flags in it not yet taken.
struct Parser {
    std::span<const std::uint8_t> in;
    std::size_t pos = 2;
    std::uint32_t word = 0;
    int bitsLeft = 16;

    // False when the word the 16th bit reloads or the operand is missing.
    bool bit(int& b) {
        // On the 16th bit the next word is loaded at once, before any operand of the token; a
        // stream that ends there fails the token although b was already set.
        b = static_cast<int>(word & 1);
        word >>= 1;
        if (--bitsLeft == 0) {
            if (pos + 2 > in.size()) {
                return false;
            }
            word = in[pos] | static_cast<std::uint32_t>(in[pos + 1]) << 8;
            pos += 2;
            bitsLeft = 16;
        }
        return true;
    }
    bool byte(std::uint8_t& v) {
        if (pos >= in.size()) {
            return false;
        }
        v = in[pos++];
        return true;
    }
};

struct Writer {
    std::vector<std::uint8_t> out{0, 0};
    std::size_t wordAt = 0;
    int bits = 0;

    void bit(int b) {
        if (b != 0) {
            out[wordAt + static_cast<std::size_t>(bits / 8)] |=
                static_cast<std::uint8_t>(1u << (bits % 8));
        }
        // The new word goes at the current end: after every earlier token's operands and before
        // this token's own, which is where Parser reloads.
        if (++bits == 16) {
            wordAt = out.size();
            out.push_back(0);
            out.push_back(0);
            bits = 0;
        }
    }
};

} // namespace

LzTokens parseLzTokens(std::span<const std::uint8_t> stored) {
    LzTokens result;
    if (stored.size() < 2) {
        return result;
    }
    Parser p{.in = stored, .word = stored[0] | static_cast<std::uint32_t>(stored[1]) << 8};
    for (;;) {
        LzToken t;
        int flag = 0;
        // Any failure drops the token that was cut short and everything after it, and trailer then
        // stays empty.
        if (!p.bit(flag)) {
            break;
        }
        if (flag == 1) {
            if (!p.byte(t.value)) {
                break;
            }
            result.tokens.push_back(t);
            continue;
        }
        if (!p.bit(flag)) {
            break;
        }
        if (flag == 0) {
            int a = 0;
            int b = 0;
            if (!p.bit(a) || !p.bit(b) || !p.byte(t.value)) {
                break;
            }
            t.kind = LzTokenKind::Short;
            // a is the high bit: a = 1, b = 0 gives count 5.
            t.count = static_cast<std::uint8_t>(2 * a + b + 3);
            result.tokens.push_back(t);
            continue;
        }
        std::uint8_t b2 = 0;
        if (!p.byte(t.value) || !p.byte(b2)) {
            break;
        }
        t.high = static_cast<std::uint8_t>(b2 >> 4);
        t.count = static_cast<std::uint8_t>(b2 & 0x0F);
        t.kind = LzTokenKind::Long;
        // A count field of 0 means a byte e follows: e = 0 is the end marker, and any other e is
        // an Extended count.
        if (t.count == 0) {
            if (!p.byte(t.count)) {
                break;
            }
            t.kind = t.count == 0 ? LzTokenKind::End : LzTokenKind::Extended;
        }
        result.tokens.push_back(t);
        if (t.kind == LzTokenKind::End) {
            // word has already been shifted past the taken flags, so it holds the untaken ones
            // from bit 0 up.
            result.trailer.assign(stored.begin() + static_cast<std::ptrdiff_t>(p.pos),
                                  stored.end());
            result.spareFlags = static_cast<std::uint16_t>(p.word);
            break;
        }
    }
    return result;
}

std::vector<std::uint8_t> writeLzTokens(const LzTokens& tokens) {
    Writer w;
    std::vector<std::uint8_t> operands;
    for (const LzToken& t : tokens.tokens) {
        operands.clear();
        if (t.kind == LzTokenKind::Literal) {
            w.bit(1);
            operands.push_back(t.value);
        } else if (t.kind == LzTokenKind::Short) {
            // This is the inverse of 2a + b + 3: count 5 gives c = 2, written as flags 1 then 0.
            const int c = (t.count - 3) & 3;
            w.bit(0);
            w.bit(0);
            w.bit(c >> 1);
            w.bit(c & 1);
            operands.push_back(t.value);
        } else {
            w.bit(0);
            w.bit(1);
            operands.push_back(t.value);
            const auto high = static_cast<std::uint8_t>(t.high << 4);
            if (t.kind == LzTokenKind::Long) {
                operands.push_back(static_cast<std::uint8_t>(high | (t.count & 0x0F)));
            } else {
                operands.push_back(high);
                operands.push_back(t.kind == LzTokenKind::End ? 0 : t.count);
            }
        }
        // The operands follow the flags, and so any word their last flag
        // made the decoder read.
        w.out.insert(w.out.end(), operands.begin(), operands.end());
    }
    if (!tokens.tokens.empty() && tokens.tokens.back().kind == LzTokenKind::End) {
        // Spare bits go just above the flags already set: with 5 taken, spare bit 0 lands at bit
        // 5, and bits shifted past 16 fall outside both bytes.
        const auto spare = static_cast<std::uint32_t>(tokens.spareFlags) << w.bits;
        w.out[w.wordAt] |= static_cast<std::uint8_t>(spare & 0xFF);
        w.out[w.wordAt + 1] |= static_cast<std::uint8_t>(spare >> 8 & 0xFF);
    }
    w.out.insert(w.out.end(), tokens.trailer.begin(), tokens.trailer.end());
    return w.out;
}

std::int64_t lzTokensOutput(std::span<const LzToken> tokens) {
    std::int64_t bytes = 0;
    for (const LzToken& t : tokens) {
        switch (t.kind) {
        case LzTokenKind::Literal:
            bytes += 1;
            break;
        case LzTokenKind::Short:
            bytes += t.count;
            break;
        // Long counts are stored minus 3 and Extended ones minus 1: a field of 15 makes 18 bytes,
        // and e = 255 makes 256.
        case LzTokenKind::Long:
            bytes += t.count + 3;
            break;
        case LzTokenKind::Extended:
            bytes += t.count + 1;
            break;
        case LzTokenKind::End:
            break;
        }
    }
    return bytes;
}
