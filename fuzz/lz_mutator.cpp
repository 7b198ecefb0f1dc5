// The decoder targets' structure-aware mutator. Most mutations parse the
// stored stream into LZ tokens (fuzz/lz_tokens.h), change the tokens
// (insert literal runs and short, long and extended back-references, delete,
// repeat or alter them, move or drop the end marker) and write them back, so
// that the decoders see well-formed streams that reach deep into the prelude
// and the packing steps. A sixth of them then damages the written stream on
// purpose (a byte changed, the stream cut, the stored size cut short), and
// one mutation in sixteen is libFuzzer's own on the raw bytes, so every
// input stays reachable. Damaged streams mostly run on to the LZ stage's
// limit, which makes each of them cost some ten well-formed blocks: the
// shares keep them to about a fifth of the runs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fuzz/lz_tokens.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The decoder targets' header: mode byte, four bytes of a size field.
constexpr std::size_t HeaderBytes = 5;

using Random = std::minstd_rand;

std::uint32_t below(Random& r, std::uint32_t n) {
    return n == 0 ? 0 : static_cast<std::uint32_t>(r() % n);
}

bool oneIn(Random& r, std::uint32_t n) {
    return below(r, n) == 0;
}

std::uint8_t anyByte(Random& r) {
    return static_cast<std::uint8_t>(r());
}

// Back-references mostly reach into what was written so far, sometimes into
// the zero history before the block.
LzToken randomToken(Random& r, std::int64_t written) {
    LzToken t;
    switch (below(r, 6)) {
    case 0:
    case 1:
        t.value = anyByte(r);
        return t;
    case 2:
        t.kind = LzTokenKind::Short;
        t.count = static_cast<std::uint8_t>(3 + below(r, 4));
        t.value = static_cast<std::uint8_t>(
            256 - 1 -
            below(r, static_cast<std::uint32_t>(std::clamp<std::int64_t>(written, 1, 256))));
        return t;
    default:
        break;
    }
    const auto distance =
        1 + below(r, static_cast<std::uint32_t>(
                         oneIn(r, 8) ? 4096 : std::clamp<std::int64_t>(written, 1, 4096)));
    const std::uint32_t offsetField = 4096 - distance; // offset = field - 4096
    t.value = static_cast<std::uint8_t>(offsetField & 0xFF);
    t.high = static_cast<std::uint8_t>(offsetField >> 8);
    if (oneIn(r, 2)) {
        t.kind = LzTokenKind::Long;
        t.count = static_cast<std::uint8_t>(1 + below(r, 15));
    } else {
        t.kind = LzTokenKind::Extended;
        t.count = static_cast<std::uint8_t>(oneIn(r, 4) ? 255 : 1 + below(r, 255));
    }
    return t;
}

LzToken endMarker(Random& r) {
    LzToken t;
    t.kind = LzTokenKind::End;
    // Mostly plain; the ignored fields may hold anything.
    if (oneIn(r, 4)) {
        t.value = anyByte(r);
        t.high = static_cast<std::uint8_t>(below(r, 16));
    }
    return t;
}

void alterToken(Random& r, LzToken& t, std::int64_t written) {
    switch (below(r, 3)) {
    case 0:
        t = randomToken(r, written);
        return;
    case 1:
        t.value = anyByte(r);
        return;
    default:
        break;
    }
    if (t.kind == LzTokenKind::Short) {
        t.count = static_cast<std::uint8_t>(3 + below(r, 4));
    } else if (t.kind == LzTokenKind::Long) {
        t.count = static_cast<std::uint8_t>(1 + below(r, 15));
        t.high = static_cast<std::uint8_t>(below(r, 16));
    } else if (t.kind == LzTokenKind::Extended) {
        t.count = static_cast<std::uint8_t>(1 + below(r, 255));
        t.high = static_cast<std::uint8_t>(below(r, 16));
    } else {
        t.value = anyByte(r);
    }
}

// One change to the token list, the end marker (if any) kept last.
void mutateTokens(Random& r, std::vector<LzToken>& tokens) {
    const bool ended = !tokens.empty() && tokens.back().kind == LzTokenKind::End;
    const auto body = static_cast<std::uint32_t>(tokens.size() - (ended ? 1 : 0));
    const std::uint32_t at = below(r, body + 1);
    const auto position = tokens.begin() + at;
    const std::int64_t written = lzTokensOutput(std::span(tokens).first(at));
    switch (below(r, 10)) {
    case 0: { // a run of literals
        std::vector<LzToken> run(1 + below(r, 32));
        for (LzToken& t : run) {
            t.value = anyByte(r);
        }
        tokens.insert(position, run.begin(), run.end());
        return;
    }
    case 1:
    case 2: // a back-reference or literal
        tokens.insert(position, randomToken(r, written));
        return;
    case 3: // delete a stretch
        if (at < body) {
            tokens.erase(position, position + 1 + below(r, std::min<std::uint32_t>(body - at, 16)));
        }
        return;
    case 4: { // repeat a stretch elsewhere
        if (body == 0) {
            return;
        }
        const std::uint32_t from = below(r, body);
        const std::uint32_t n = 1 + below(r, std::min<std::uint32_t>(body - from, 32));
        const std::vector<LzToken> copy(tokens.begin() + from, tokens.begin() + from + n);
        tokens.insert(tokens.begin() + at, copy.begin(), copy.end());
        return;
    }
    case 5:
    case 6: // alter one
        if (at < body) {
            alterToken(r, *position, written);
        }
        return;
    case 7: // many long copies: a block of thousands of bytes, or past the buffers
        for (std::uint32_t n = 1 + below(r, oneIn(r, 8) ? 800 : 40); n > 0; --n) {
            LzToken t = randomToken(r, written + 1);
            if (t.kind == LzTokenKind::Literal) {
                continue;
            }
            tokens.insert(tokens.begin() + at, t);
        }
        return;
    case 8: // end the stream here, or no longer end it
        if (ended) {
            tokens.pop_back();
        } else {
            tokens.erase(position, tokens.end());
            tokens.push_back(endMarker(r));
        }
        return;
    default: // cut the stream here, keeping its end
        tokens.erase(position, tokens.end() - (ended ? 1 : 0));
        return;
    }
}

// Damage on purpose, on the written bytes or the header.
void damage(Random& r, std::vector<std::uint8_t>& input) {
    const std::size_t stored = input.size() - HeaderBytes;
    switch (below(r, 4)) {
    case 0: // one byte changed
        if (stored > 0) {
            input[HeaderBytes + below(r, static_cast<std::uint32_t>(stored))] = anyByte(r);
        }
        return;
    case 1: // the stream cut short
        input.resize(HeaderBytes + below(r, static_cast<std::uint32_t>(stored + 1)));
        return;
    case 2: { // a stored size below the bytes
        input[0] = static_cast<std::uint8_t>((input[0] & ~3u) | 2u);
        const std::uint32_t size = r();
        std::memcpy(input.data() + 1, &size, sizeof size);
        return;
    }
    default: // the size field and the dirt as they come
        input[0] = anyByte(r);
        return;
    }
}

// The stored stream of tokens after the header, mostly mended (an end
// marker where it ran out, the stored size as the block fetch gives it) and
// then in a share of the inputs damaged on purpose. Returns the new size, or
// 0 when it does not fit into maxSize.
std::size_t finish(Random& r, LzTokens& stream, const std::uint8_t* header, std::uint8_t* out,
                   std::size_t maxSize) {
    if ((stream.tokens.empty() || stream.tokens.back().kind != LzTokenKind::End) && !oneIn(r, 16)) {
        stream.tokens.push_back(endMarker(r));
    }
    if (oneIn(r, 8)) {
        stream.trailer.clear();
    }
    std::vector<std::uint8_t> input(header, header + HeaderBytes);
    input[0] = static_cast<std::uint8_t>(input[0] & ~3u);
    if (oneIn(r, 4)) {
        // Junk of another extent in the work buffers, and either choice of
        // the vector code.
        input[0] = static_cast<std::uint8_t>(below(r, 64) << 2);
    }
    const std::vector<std::uint8_t> stored = writeLzTokens(stream);
    input.insert(input.end(), stored.begin(), stored.end());
    if (oneIn(r, 6)) {
        damage(r, input);
    }
    if (input.size() > maxSize) {
        return 0;
    }
    std::memcpy(out, input.data(), input.size());
    return input.size();
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    Random r(seed);
    if (size < HeaderBytes || maxSize < HeaderBytes + 16 || oneIn(r, 16)) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    LzTokens stream = parseLzTokens(std::span(data + HeaderBytes, size - HeaderBytes));
    for (std::uint32_t n = 1 + below(r, 3); n > 0; --n) {
        mutateTokens(r, stream.tokens);
    }
    const std::array<std::uint8_t, HeaderBytes> header{data[0], data[1], data[2], data[3], data[4]};
    const std::size_t written = finish(r, stream, header.data(), data, maxSize);
    return written > 0 ? written : LLVMFuzzerMutate(data, size, maxSize);
}

// Joins the tokens at the start of one input to those at the end of another.
extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t maxOutSize,
                                                 unsigned int seed) {
    Random r(seed);
    if (size1 < HeaderBytes || size2 < HeaderBytes || maxOutSize < HeaderBytes) {
        return 0;
    }
    LzTokens first = parseLzTokens(std::span(data1 + HeaderBytes, size1 - HeaderBytes));
    const LzTokens second = parseLzTokens(std::span(data2 + HeaderBytes, size2 - HeaderBytes));
    first.tokens.resize(below(r, static_cast<std::uint32_t>(first.tokens.size() + 1)));
    const std::uint32_t from = below(r, static_cast<std::uint32_t>(second.tokens.size() + 1));
    first.tokens.insert(first.tokens.end(), second.tokens.begin() + from, second.tokens.end());
    first.trailer = second.trailer;
    return finish(r, first, data1, out, maxOutSize);
}
