#include "codec/lz_expand.h"

#include <algorithm>
#include <bit>
#include <cstring>

// The invariants below are checked in debug builds and in every sanitizer
// build, also those built with NDEBUG (the fuzz targets).
#if defined(__SANITIZE_ADDRESS__)
#undef NDEBUG
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef NDEBUG
#endif
#endif
#include <cassert>

#include "codec/block_decoder.h"

namespace {

// The stage's state while it runs. Kept in locals rather than in the
// decoder's LzState: every byte stored to DecodeBuffer could alias it, which
// would force each field back to memory after every output byte.
struct LzRun {
    const std::uint8_t* in;
    std::int32_t inPos;
    std::int32_t inCount;
    std::uint32_t ctrlWord;
    std::uint32_t ctrlBitsLeft;
    std::uint8_t* out;
    std::int32_t outCount;
    bool damaged;
};

// The control word's state between two flag bits: 1 to 16 flags left, and
// nothing above them (a reload brings 16 bits, every flag taken shifts one
// out).
inline bool controlWordSound(std::uint32_t word, std::uint32_t bitsLeft) {
    return bitsLeft >= 1 && bitsLeft <= 16 && (word >> bitsLeft) == 0;
}

// What keeps every read and write of a token inside the buffers, true
// between any two tokens.
inline void checkInvariants(const LzRun& run) {
    assert(run.outCount >= 0 && run.outCount <= LzOutputLimit);
    assert(controlWordSound(run.ctrlWord, run.ctrlBitsLeft));
    assert(run.inPos >= 2 && run.inPos <= BlockInputSize);
    static_cast<void>(run);
}

// One literal run and one token, the most the fast loop decodes in a pass.
// A literal run leaves at least one flag of its control word for the token,
// so it is at most 15 literals; it moves as one chunk of 16 bytes. A token
// reads at most a control word and three operand bytes (the long form with
// its extension byte) and writes at most 256 bytes.
constexpr std::int32_t MaxLiteralRun = 16 - 1;
constexpr std::int32_t LiteralChunk = 16;
constexpr std::int32_t MaxTokenInput = 2 + 3;
constexpr std::int32_t MaxTokenOutput = 255 + 1;
// Back-references go out in chunks of 16 (or 8) bytes: a whole number of
// chunks covers the longest one exactly.
constexpr std::int32_t CopyChunk = 16;

// The fast loop runs while a whole pass can neither read past the stored
// bytes nor reach the output limit; it then checks none of them. The careful
// loop checks everything, near the ends of both buffers.
constexpr std::int32_t FastInputMargin = MaxLiteralRun + MaxTokenInput;
constexpr std::int32_t FastOutputMargin = MaxLiteralRun + MaxTokenOutput;
static_assert(MaxLiteralRun < LiteralChunk, "a literal run moves as one chunk");
static_assert(LiteralChunk <= FastInputMargin, "the literal chunk reads only stored bytes");
static_assert(LiteralChunk <= FastOutputMargin, "the literal chunk stays below the limit");
static_assert(MaxTokenOutput % CopyChunk == 0 && CopyChunk % 8 == 0,
              "whole chunks of the longest copy end where it ends");

// Takes the next flag bit and reloads the control word the moment its 16th
// bit is taken. Careful: false when that reload would read past the end of
// BlockInputBuffer; the stage then stops without decoding the token that
// took the bit.
template <bool Careful> inline bool takeBit(LzRun& run, std::uint32_t& bit) {
    bit = run.ctrlWord & 1;
    if (--run.ctrlBitsLeft == 0) {
        run.ctrlBitsLeft = 16;
        if (Careful && run.inPos > BlockInputSize - 2) {
            run.ctrlWord = 0;
            run.damaged = true;
            return false;
        }
        run.ctrlWord = run.in[run.inPos] | static_cast<std::uint32_t>(run.in[run.inPos + 1]) << 8;
        run.inPos += 2;
    } else {
        run.ctrlWord >>= 1;
    }
    return true;
}

// The stored byte at inPos (0 .. 255). Careful: -1 once inPos has reached
// inCount, without moving on.
template <bool Careful> inline std::int32_t takeByte(LzRun& run) {
    if (Careful && run.inPos >= run.inCount) {
        return -1;
    }
    return run.in[run.inPos++];
}

// Copies count bytes from offset (-4096 .. -1) bytes back to dst. Sources
// before the output lie in ScratchBuffer, the first half of the same region.
inline void copyBack(std::uint8_t* dst, std::int32_t offset, std::int32_t count) {
    const std::uint8_t* const src = dst + offset;
    if (offset == -1) {
        // The byte before, repeated: what the byte-by-byte copy gives.
        std::memset(dst, *src, static_cast<std::size_t>(count));
    } else if (count <= -offset) {
        std::memcpy(dst, src, static_cast<std::size_t>(count));
    } else {
        // The source runs into bytes this copy writes: byte by byte, ascending.
        for (std::int32_t i = 0; i < count; ++i) {
            dst[i] = src[i];
        }
    }
}

// The fast loop's chunks may write past the end of the output: a copy in
// chunks up to CopyChunk - 1 bytes past its last byte, the literal chunk,
// when the run holds no literal at all, its whole LiteralChunk bytes. Later
// tokens write over them, and the stage clears what is left past its output.
constexpr std::int32_t WideSpill = std::max(CopyChunk - 1, LiteralChunk);
static_assert(WideSpill == 16);

// Both kinds of chunk.
static_assert(LiteralChunk == 16 && CopyChunk == 16);
inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, 16);
}

// copyBack in whole chunks. A chunk reads only bytes that lie at least one
// chunk back, all written before it, so each byte gets what the
// byte-by-byte copy gives it.
inline void copyBackWide(std::uint8_t* dst, std::int32_t offset, std::int32_t count) {
    const std::uint8_t* const src = dst + offset;
    if (offset <= -CopyChunk) {
        for (std::int32_t i = 0; i < count; i += CopyChunk) {
            copy16(dst + i, src + i);
        }
    } else if (offset == -1) {
        for (std::int32_t i = 0; i < count; i += CopyChunk) {
            std::memset(dst + i, *src, CopyChunk);
        }
    } else if (offset <= -8) {
        for (std::int32_t i = 0; i < count; i += 8) {
            std::memcpy(dst + i, src + i, 8);
        }
    } else {
        for (std::int32_t i = 0; i < count; ++i) {
            dst[i] = src[i];
        }
    }
}

// Once the stored bytes are used up, every operand reads -1, and every flag
// bit from a zero control word (the zero fill after the stored bytes) is 0:
// each token is then a short back-reference of count 3 to the byte before,
// three more copies of the last byte. A stream that ran out lands here for
// the rest of its way to the output limit, so the tokens that only zero
// flags make up go at once. The last zero word's final flag is left to the
// token step, which makes the reload after it (past the input, or a word
// that is not zero) exactly as a token at a time would. True when it took
// any tokens.
inline bool zeroRun(LzRun& run) {
    if (run.inPos < run.inCount || run.ctrlWord != 0) {
        return false;
    }
    const std::int32_t tokensThatFit = (LzOutputLimit - run.outCount) / 3;
    std::int64_t zeroBits = run.ctrlBitsLeft;
    for (std::int32_t at = run.inPos;
         zeroBits <= 4 * std::int64_t{tokensThatFit} && at <= BlockInputSize - 2 &&
         run.in[at] == 0 && run.in[at + 1] == 0;
         at += 2) {
        zeroBits += 16;
    }
    const auto tokens =
        static_cast<std::int32_t>(std::min<std::int64_t>(tokensThatFit, (zeroBits - 1) / 4));
    if (tokens <= 0) {
        return false;
    }
    std::memset(run.out + run.outCount, run.out[run.outCount - 1],
                3 * static_cast<std::size_t>(tokens));
    run.outCount += 3 * tokens;
    const auto flagsTaken = 4 * static_cast<std::uint32_t>(tokens);
    if (flagsTaken < run.ctrlBitsLeft) {
        run.ctrlBitsLeft -= flagsTaken;
    } else {
        const std::uint32_t intoLaterWords = flagsTaken - run.ctrlBitsLeft;
        run.inPos += 2 * static_cast<std::int32_t>(1 + intoLaterWords / 16);
        run.ctrlBitsLeft = 16 - intoLaterWords % 16;
    }
    return true;
}

// A run of literals whose flags all lie in the current control word, short
// of its last flag (taking that one reloads the word between two literal
// bytes), with all its bytes stored and room for them: the bytes follow each
// other in the input and go out as one copy.
template <bool Careful> inline void literalRun(LzRun& run) {
    const auto literals = std::min<std::uint32_t>(
        static_cast<std::uint32_t>(std::countr_one(run.ctrlWord)), run.ctrlBitsLeft - 1);
    const auto count = static_cast<std::int32_t>(literals);
    if (count > 1 && run.inPos + count <= run.inCount && run.outCount + count <= LzOutputLimit) {
        std::memcpy(run.out + run.outCount, run.in + run.inPos, literals);
        run.inPos += count;
        run.outCount += count;
        run.ctrlWord >>= literals;
        run.ctrlBitsLeft -= literals;
    }
}

// Decodes one token. False when the stage ends: at the end marker, or
// (careful only) when a control word or the output runs out.
template <bool Careful> inline bool token(LzRun& run) {
    std::uint32_t isLiteral = 0;
    if (!takeBit<Careful>(run, isLiteral)) {
        return false;
    }
    if (isLiteral != 0) {
        if (Careful && run.outCount >= LzOutputLimit) {
            run.damaged = true;
            return false;
        }
        // A read past the stored bytes gives -1, stored as 0xFF.
        run.out[run.outCount++] = static_cast<std::uint8_t>(takeByte<Careful>(run));
        return true;
    }

    std::uint32_t isLong = 0;
    if (!takeBit<Careful>(run, isLong)) {
        return false;
    }
    std::int32_t offset = 0;
    std::int32_t count = 0;
    if (isLong == 0) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!takeBit<Careful>(run, a) || !takeBit<Careful>(run, b)) {
            return false;
        }
        count = static_cast<std::int32_t>(2 * a + b + 3);
        offset = takeByte<Careful>(run) | -256; // -1 stays -1
    } else {
        const std::int32_t b1 = takeByte<Careful>(run);
        const std::int32_t b2 = takeByte<Careful>(run);
        offset = b1 | ((b2 & 0xF0) * 16 - 4096);
        count = (b2 & 0x0F) + 3;
        if ((b2 & 0x0F) == 0) {
            const std::int32_t e = takeByte<Careful>(run);
            if (e == 0) {
                return false; // end marker; b1 and b2's high nibble are ignored
            }
            count = e + 1; // 0 for a read past the stored bytes
        }
    }

    const std::int32_t room = LzOutputLimit - run.outCount;
    if (Careful && count > room) {
        copyBack(run.out + run.outCount, offset, room);
        run.outCount += room;
        run.damaged = true;
        return false;
    }
    if (Careful) {
        copyBack(run.out + run.outCount, offset, count);
    } else {
        copyBackWide(run.out + run.outCount, offset, count);
    }
    run.outCount += count;
    return true;
}

// The fast loop: tokens far from the limits (see FastInputMargin), with the
// reader and writer in locals. While the control word holds more than four
// flags, a literal run and the back-reference after it take their flags
// from it without a reload, so the kind is read straight from the word's low
// bits; a token whose flags reach the word's end goes through token(). False
// at the end marker.
inline bool fastLoop(LzRun& run) {
    const std::uint8_t* const in = run.in;
    std::uint8_t* const out = run.out;
    const std::int32_t inEnd = run.inCount - FastInputMargin;
    constexpr std::int32_t OutEnd = LzOutputLimit - FastOutputMargin;
    std::int32_t inPos = run.inPos;
    std::int32_t outCount = run.outCount;
    std::uint32_t word = run.ctrlWord;
    std::uint32_t bits = run.ctrlBitsLeft;
    while (inPos <= inEnd && outCount <= OutEnd) {
        // Where this pass began, to check it against the margins.
        [[maybe_unused]] const std::int32_t passIn = inPos;
        [[maybe_unused]] const std::int32_t passOut = outCount;
        assert(controlWordSound(word, bits));
        if (bits > 4) {
            // At most bits - 1 literals, so that a flag is left for a token.
            const auto literals = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(std::countr_one(word)), bits - 1);
            assert(literals <= MaxLiteralRun);
            copy16(out + outCount, in + inPos);
            inPos += static_cast<std::int32_t>(literals);
            outCount += static_cast<std::int32_t>(literals);
            word >>= literals;
            bits -= literals;
        }
        if (bits <= 4) {
            run.inPos = inPos;
            run.outCount = outCount;
            run.ctrlWord = word;
            run.ctrlBitsLeft = bits;
            const bool going = token<false>(run);
            inPos = run.inPos;
            outCount = run.outCount;
            word = run.ctrlWord;
            bits = run.ctrlBitsLeft;
            if (!going) {
                return false;
            }
            assert(inPos - passIn <= FastInputMargin && inPos <= run.inCount);
            assert(outCount - passOut <= FastOutputMargin && outCount <= LzOutputLimit);
            continue;
        }
        // Flag 0: a back-reference.
        std::int32_t offset = 0;
        std::int32_t count = 0;
        if ((word & 2) == 0) {
            // Flags 0, 0, a, b.
            count = static_cast<std::int32_t>(3 + ((word >> 1) & 2) + ((word >> 3) & 1));
            offset = static_cast<std::int32_t>(in[inPos]) - 256;
            inPos += 1;
            word >>= 4;
            bits -= 4;
        } else {
            word >>= 2;
            bits -= 2;
            const std::int32_t b1 = in[inPos];
            const std::int32_t b2 = in[inPos + 1];
            inPos += 2;
            offset = b1 + (b2 & 0xF0) * 16 - 4096;
            count = (b2 & 0x0F) + 3;
            if ((b2 & 0x0F) == 0) {
                const std::int32_t e = in[inPos++];
                if (e == 0) {
                    run.inPos = inPos;
                    run.outCount = outCount;
                    run.ctrlWord = word;
                    run.ctrlBitsLeft = bits;
                    return false; // end marker
                }
                count = e + 1;
            }
        }
        assert(count >= 2 && count <= MaxTokenOutput && offset >= -4096 && offset <= -1);
        copyBackWide(out + outCount, offset, count);
        outCount += count;
        assert(inPos - passIn <= FastInputMargin && inPos <= run.inCount);
        assert(outCount - passOut <= FastOutputMargin && outCount <= LzOutputLimit);
    }
    run.inPos = inPos;
    run.outCount = outCount;
    run.ctrlWord = word;
    run.ctrlBitsLeft = bits;
    return true;
}

} // namespace

std::int32_t lzExpand(BlockDecoder& decoder, std::int32_t storedSize) {
    const std::uint8_t* const input = decoder.BlockInputBuffer.data();
    LzRun run{.in = input,
              .inPos = 2,
              .inCount = std::clamp(storedSize, 0, BlockInputSize),
              .ctrlWord = input[0] | static_cast<std::uint32_t>(input[1]) << 8,
              .ctrlBitsLeft = 16,
              .out = decodeBuffer(decoder).data(),
              .outCount = 0,
              .damaged = false};

    // Most of a block; then the tokens near the end of the stored bytes or
    // of the output, and whatever follows when the stored bytes run out.
    bool going = fastLoop(run);
    // Every spill of the fast loop lies below here.
    const std::int32_t spillEnd = std::min(run.outCount + WideSpill, LzOutputLimit);
    while (going) {
        checkInvariants(run);
        if (zeroRun(run)) {
            continue;
        }
        literalRun<true>(run);
        going = token<true>(run);
    }
    checkInvariants(run);
    // Past the output, every byte stays zero for the stages after this one.
    if (run.outCount < spillEnd) {
        std::memset(run.out + run.outCount, 0, static_cast<std::size_t>(spillEnd - run.outCount));
    }

    decoder.lz = LzState{.inPos = run.inPos,
                         .inCount = run.inCount,
                         .ctrlWord = static_cast<std::uint16_t>(run.ctrlWord),
                         .ctrlBitsLeft = static_cast<std::uint16_t>(run.ctrlBitsLeft),
                         .outCount = run.outCount,
                         .damaged = run.damaged};
    return run.outCount;
}
