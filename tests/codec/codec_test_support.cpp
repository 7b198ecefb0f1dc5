/*
 * Helpers shared by the codec tests, all working on the global TestDecoder. They clear and load
 * its input buffer and work region, and read slices of its decode and scratch buffers. A bit-level
 * encoder builds a StoredStream: flag bits are packed into 16-bit words that are interleaved with
 * operand bytes, and the expected expansion is built at the same time. Reference models cover the
 * steps after expansion: running second-order sums, the reordering into a table, and the three
 * packings into 12-bit triples. A seeded generator makes random streams, and runners call a
 * decoder or the packing step and then check the buffers against the models.
 */
#include "codec_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/decoders.h"
#include "codec/packing.h"
#include "tests/support/test_reader.h"

// Zeroing both buffers first makes the later checks that bytes past the output stay zero
// meaningful.
void clearAllBuffers() {
    TestDecoder.BlockInputBuffer.fill(0);
    TestDecoder.WorkRegion.fill(0);
}

// The buffer is zeroed first, so every byte past the stored stream reads as zero to the decoder.
void loadStored(const Bytes& stored) {
    TestDecoder.BlockInputBuffer.fill(0);
    std::copy(stored.begin(), stored.end(), TestDecoder.BlockInputBuffer.begin());
}

// Returns the half-open range [from, to) of the decode buffer.
Bytes decoded(std::int32_t from, std::int32_t to) {
    return Bytes(decodeBuffer(TestDecoder).begin() + from, decodeBuffer(TestDecoder).begin() + to);
}

Bytes scratch(std::int32_t from, std::int32_t to) {
    return Bytes(scratchBuffer(TestDecoder).begin() + from,
                 scratchBuffer(TestDecoder).begin() + to);
}

namespace {

// `to` is clamped to the buffer size, so callers may pass a larger end. An empty or inverted range
// counts as all zero. The static Zeros array avoids a buffer-sized array on the stack on each
// call.
bool zeroIn(std::span<std::uint8_t, WorkBufferSize> buffer, std::int32_t from, std::int32_t to) {
    static const std::array<std::uint8_t, WorkBufferSize> Zeros{};
    to = std::min(to, WorkBufferSize);
    if (from >= to) {
        return true;
    }
    return std::memcmp(buffer.data() + from, Zeros.data(), static_cast<std::size_t>(to - from)) ==
           0;
}

// Flags fill a 16-bit word least significant bit first: bits 0..7 go in the byte at wordPos and
// bits 8..15 in the byte after it. Only 1 bits are ORed in, which relies on the word being pushed
// as zeros. After 16 flags a new word is reserved at the current end of bytes, so operand bytes
// written before that point sit ahead of it.
void putBit(StoredStream& stream, std::int32_t bit) {
    if (bit != 0) {
        const std::size_t byte = stream.wordPos + (stream.bitsUsed >= 8 ? 1 : 0);
        stream.bytes[byte] =
            static_cast<std::uint8_t>(stream.bytes[byte] | 1 << (stream.bitsUsed % 8));
    }
    if (++stream.bitsUsed == 16) {
        stream.wordPos = stream.bytes.size();
        stream.bytes.push_back(0);
        stream.bytes.push_back(0);
        stream.bitsUsed = 0;
    }
}

// Copies one byte at a time, so an overlapping reference repeats bytes it has just produced: count
// 4 at offset -1 repeats the last byte four times. A source before the start of the output yields
// zero.
void expandCopy(StoredStream& stream, std::int32_t count, std::int32_t offset) {
    for (std::int32_t i = 0; i < count; ++i) {
        const auto source = static_cast<std::int64_t>(stream.expanded.size()) + offset;
        stream.expanded.push_back(source < 0 ? 0
                                             : stream.expanded[static_cast<std::size_t>(source)]);
    }
}

// Flags 0,1 start the operands. The distance is offset + 4096, in the range 0..4095. Its low 8
// bits form the first byte, and its high 4 bits sit above countField in the second. Offset -1
// gives distance 0xFFF, so the bytes are 0xFF and 0xF0 | countField.
void putLongOperands(StoredStream& stream, std::int32_t offset, std::int32_t countField) {
    if (offset < -4096 || offset > -1) {
        throw std::invalid_argument("long offset out of range");
    }
    const std::int32_t distance = offset + 4096;
    putBit(stream, 0);
    putBit(stream, 1);
    stream.bytes.push_back(static_cast<std::uint8_t>(distance & 0xFF));
    stream.bytes.push_back(static_cast<std::uint8_t>((distance >> 8) << 4 | countField));
}

} // namespace

bool decodeZeroFrom(std::int32_t from, std::int32_t to) {
    return zeroIn(decodeBuffer(TestDecoder), from, to);
}

bool scratchZeroFrom(std::int32_t from, std::int32_t to) {
    return zeroIn(scratchBuffer(TestDecoder), from, to);
}

// A 1 flag followed by the byte itself.
void putLiteral(StoredStream& stream, std::uint8_t value) {
    putBit(stream, 1);
    stream.bytes.push_back(value);
    stream.expanded.push_back(value);
}

// Flags 0,0 are followed by count - 3 as two flag bits (high first) and one byte of offset + 256.
// Count 5 at offset -1 gives the flags 0,0,1,0 and the byte 0xFF.
void putShortRef(StoredStream& stream, std::int32_t count, std::int32_t offset) {
    if (count < 3 || count > 6 || offset < -256 || offset > -1) {
        throw std::invalid_argument("short reference out of range");
    }
    putBit(stream, 0);
    putBit(stream, 0);
    putBit(stream, (count - 3) >> 1);
    putBit(stream, (count - 3) & 1);
    stream.bytes.push_back(static_cast<std::uint8_t>(offset + 256));
    expandCopy(stream, count, offset);
}

// Counts 4..18 give countField 1..15. A countField of 0 is left for the extended form.
void putLongRef(StoredStream& stream, std::int32_t count, std::int32_t offset) {
    if (count < 4 || count > 18) {
        throw std::invalid_argument("long count out of range");
    }
    putLongOperands(stream, offset, count - 3);
    expandCopy(stream, count, offset);
}

// countField 0 marks this form; an extra byte of count - 1 follows it, in the range 1..255.
void putExtendedRef(StoredStream& stream, std::int32_t count, std::int32_t offset) {
    if (count < 2 || count > 256) {
        throw std::invalid_argument("extended count out of range");
    }
    putLongOperands(stream, offset, 0);
    stream.bytes.push_back(static_cast<std::uint8_t>(count - 1));
    expandCopy(stream, count, offset);
}

// The marker is laid out like an extended reference whose count byte is 0, a value that
// putExtendedRef never writes. Only the high nibble of b2High is kept, so its countField is 0.
void putEndMarker(StoredStream& stream, std::uint8_t b1, std::uint8_t b2High) {
    putBit(stream, 0);
    putBit(stream, 1);
    stream.bytes.push_back(b1);
    stream.bytes.push_back(static_cast<std::uint8_t>(b2High & 0xF0));
    stream.bytes.push_back(0);
}

// Each byte is the running second-order sum mod 256: s0 = x0, s1 = x0 + x1, and s(i) = x(i) +
// 2·s(i-1) - s(i-2). For input 1,1,1 this gives 1, 2, 4. Empty input gives empty output.
Bytes referenceSums(const Bytes& lzOutput) {
    Bytes sums(lzOutput.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (i == 0) {
            sums[i] = lzOutput[0];
        } else if (i == 1) {
            sums[i] = static_cast<std::uint8_t>(lzOutput[0] + lzOutput[1]);
        } else {
            sums[i] = static_cast<std::uint8_t>(lzOutput[i] + 2 * sums[i - 1] - sums[i - 2]);
        }
    }
    return sums;
}

// With n = 2L/3 and half = n/2, the first 2·half table bytes interleave sums[0..half) at even
// slots with sums[half..) at odd slots, and the rest are copied as they are. For L = 6: s0 s2 s1
// s3 s4 s5, then the extra zero byte the packers may read.
Bytes referenceTable(const Bytes& sums) {
    const auto length = static_cast<std::int32_t>(sums.size());
    const std::int32_t half = (2 * length / 3) / 2;
    Bytes table(sums.size() + 1, 0);
    for (std::int32_t k = 0; k < length; ++k) {
        if (k < 2 * half) {
            table[static_cast<std::size_t>(k)] =
                sums[static_cast<std::size_t>(k % 2 == 0 ? k / 2 : half + k / 2)];
        } else {
            table[static_cast<std::size_t>(k)] = sums[static_cast<std::size_t>(k)];
        }
    }
    return table;
}

namespace {

// Writes the bytes first .. last of the triple (b0 b1 b2) that carries left
// and right, where b0 lies at index `at` of out.
void placeTriple(Bytes& out, std::int32_t at, std::int32_t left, std::int32_t right,
                 std::int32_t first, std::int32_t last) {
    // b0 holds left's low 8 bits, b1 holds left's bits 8..11 in its low nibble and right's bits
    // 8..11 in its high nibble, and b2 holds right's low 8 bits.
    const std::uint8_t triple[3] = {
        static_cast<std::uint8_t>(left & 0xFF),
        static_cast<std::uint8_t>((left >> 8) | (right >> 8) << 4),
        static_cast<std::uint8_t>(right & 0xFF),
    };
    // at() throws on an index outside out. With at = -1 and first = 1, only indexes 0 and 1 are
    // written.
    for (std::int32_t b = first; b <= last; ++b) {
        out.at(static_cast<std::size_t>(at + b)) = triple[b];
    }
}

// Returns an int so that products such as T*16 do not wrap at 8 bits.
std::int32_t at(const Bytes& table, std::int32_t index) {
    return table.at(static_cast<std::size_t>(index));
}

} // namespace

// For length L, bytes 0..3·half-1 come from whole triples. When L = 3t+2, n is odd and a half
// triple fills the last two bytes. When L = 3t+1, the last byte is taken from priorD. For k =
// half-1 with n even, T[n + k + 1] is T[L], the table's extra zero byte.
Bytes referencePack10(const Bytes& table, const Bytes& priorD) {
    const auto length = static_cast<std::int32_t>(table.size()) - 1;
    const std::int32_t n = 2 * length / 3;
    const std::int32_t half = n / 2;
    Bytes out(table.size(), 0);
    // Pair k: left = T[2k] and the low nibble of T[n + k]; right = T[2k + 1]
    // and the high nibble of T[n + k + 1].
    for (std::int32_t k = 0; k < half; ++k) {
        placeTriple(out, 3 * k, at(table, 2 * k) * 16 + (at(table, n + k) & 0x0F),
                    at(table, 2 * k + 1) * 16 + (at(table, n + k + 1) >> 4), 0, 2);
    }
    if (n % 2 == 1) {
        // A half triple: the top of its right value is T[n]'s high nibble.
        placeTriple(out, 3 * half, at(table, n - 1) * 16 + (at(table, n + half) & 0x0F),
                    (at(table, n) >> 4) << 8, 0, 1);
    } else {
        // T[n]'s high nibble lands on top of the last right value's bits 4..7.
        out.at(static_cast<std::size_t>(3 * half - 1)) |=
            static_cast<std::uint8_t>(at(table, n) & 0xF0);
    }
    if (length % 3 == 1) {
        out.at(static_cast<std::size_t>(length - 1)) =
            priorD.at(static_cast<std::size_t>(length - 1));
    }
    return out;
}

// Value k is T[k] shifted up a nibble plus nibble k+1 of the run. The first triple begins one byte
// before out, so only its b1 (carrying nibble 0) and b2 (value 0) land at bytes 0 and 1. Later
// triples start at 3m+2. An unpaired last value writes only b0 and b1.
Bytes referencePack11(const Bytes& table) {
    const auto length = static_cast<std::int32_t>(table.size()) - 1;
    const std::int32_t n = 2 * length / 3;
    // Nibble j of the run from T[n], high nibble first.
    const auto nibble = [&](std::int32_t j) {
        const std::int32_t byte = at(table, n + j / 2);
        return j % 2 == 0 ? byte >> 4 : byte & 0x0F;
    };
    const auto value = [&](std::int32_t k) { return at(table, k) * 16 + nibble(k + 1); };
    Bytes out(table.size(), 0);
    // Bytes 0 and 1 are b1 and b2 of a triple begun before the block.
    placeTriple(out, -1, nibble(0) << 8, value(0), 1, 2);
    for (std::int32_t m = 0; 2 * m + 1 < n; ++m) {
        if (2 * m + 2 < n) {
            placeTriple(out, 3 * m + 2, value(2 * m + 1), value(2 * m + 2), 0, 2);
        } else {
            placeTriple(out, 3 * m + 2, value(2 * m + 1), 0, 0, 1);
        }
    }
    return out;
}

// Byte 0 is T[L-1], and the triples start at byte 1. In each pair, the low nibble of T[n+m] goes
// to the left value and its high nibble to the right value. When n is even, the last triple
// carries only its left value. Unless L is a multiple of 3, the last byte becomes T[n-1].
Bytes referencePack12(const Bytes& table) {
    const auto length = static_cast<std::int32_t>(table.size()) - 1;
    const std::int32_t n = 2 * length / 3;
    Bytes out(table.size(), 0);
    out[0] = table.at(static_cast<std::size_t>(length - 1));
    for (std::int32_t m = 0; 2 * m + 1 <= n - 2; ++m) {
        placeTriple(out, 3 * m + 1, at(table, 2 * m) * 16 + (at(table, n + m) & 0x0F),
                    at(table, 2 * m + 1) * 16 + (at(table, n + m) >> 4), 0, 2);
    }
    if (n % 2 == 0) {
        // The last triple gets its left value only.
        const std::int32_t m = n / 2 - 1;
        placeTriple(out, 3 * m + 1, at(table, 2 * m) * 16 + (at(table, n + m) & 0x0F), 0, 0, 1);
    }
    if (length % 3 != 0) {
        out.at(static_cast<std::size_t>(length - 1)) = table.at(static_cast<std::size_t>(n - 1));
    }
    return out;
}

std::uint32_t nextRandom(TestRandom& random) {
    // xorshift64*
    random.state ^= random.state >> 12;
    random.state ^= random.state << 25;
    random.state ^= random.state >> 27;
    // The state is multiplied by the xorshift64* constant, and the top 32 bits of the product are
    // returned.
    return static_cast<std::uint32_t>((random.state * 2685821657736338717ULL) >> 32);
}

std::uint8_t randomByte(TestRandom& random) {
    // Takes the top 8 bits of a draw.
    return static_cast<std::uint8_t>(nextRandom(random) >> 24);
}

Bytes randomBytes(TestRandom& random, std::size_t count) {
    Bytes bytes(count);
    for (auto& byte : bytes) {
        byte = randomByte(random);
    }
    return bytes;
}

// Counts are clamped so the expansion never passes length: a short reference is at most min(left,
// 6), a long one min(left, 18), and an extended one min(left, 256). Kind 1 with fewer than 3 bytes
// left, or kind 2 with fewer than 4, falls through to the extended form; with 2 left that gives
// count 2 + r % 1 = 2. Offsets may reach before the start, which expands to zeros.
StoredStream randomStream(TestRandom& random, std::int32_t length) {
    StoredStream stream;
    while (static_cast<std::int32_t>(stream.expanded.size()) < length) {
        const std::int32_t left = length - static_cast<std::int32_t>(stream.expanded.size());
        const std::uint32_t kind = nextRandom(random) % 4;
        if (kind == 0 || left < 2) {
            putLiteral(stream, randomByte(random));
        } else if (kind == 1 && left >= 3) {
            putShortRef(
                stream,
                3 + static_cast<std::int32_t>(nextRandom(random) %
                                              static_cast<std::uint32_t>(std::min(left - 2, 4))),
                -1 - static_cast<std::int32_t>(nextRandom(random) % 256));
        } else if (kind == 2 && left >= 4) {
            putLongRef(
                stream,
                4 + static_cast<std::int32_t>(nextRandom(random) %
                                              static_cast<std::uint32_t>(std::min(left - 3, 15))),
                -1 - static_cast<std::int32_t>(nextRandom(random) % 4096));
        } else {
            putExtendedRef(
                stream,
                2 + static_cast<std::int32_t>(nextRandom(random) %
                                              static_cast<std::uint32_t>(std::min(left - 1, 255))),
                -1 - static_cast<std::int32_t>(nextRandom(random) % 4096));
        }
    }
    putEndMarker(stream);
    return stream;
}

// Codec 0 is not handled here, so raw blocks throw like any other unlisted codec.
std::int32_t runDecoder(std::int32_t codec, std::int32_t storedSize) {
    switch (codec) {
    case 10:
        return decodeCodec10(TestDecoder, storedSize);
    case 11:
        return decodeCodec11(TestDecoder, storedSize);
    case 12:
        return decodeCodec12(TestDecoder, storedSize);
    default:
        throw std::invalid_argument("no such codec");
    }
}

void runPacking(std::int32_t codec, std::int32_t length) {
    if (codec < 10 || codec > 12) {
        throw std::invalid_argument("no such codec");
    }
    packForCodec(TestDecoder, codec, length);
}

// Undoes referenceTable's reordering: T[k] goes back to the sums position it came from in the
// decode buffer, and the table itself is written to scratch. The length is the table's size, with
// no extra byte.
void loadPreludeState(const Bytes& table) {
    clearAllBuffers();
    const auto length = static_cast<std::int32_t>(table.size());
    const std::int32_t half = (2 * length / 3) / 2;
    for (std::int32_t k = 0; k < length; ++k) {
        const std::int32_t from = k < 2 * half ? (k % 2 == 0 ? k / 2 : half + k / 2) : k;
        decodeBuffer(TestDecoder)[static_cast<std::size_t>(from)] =
            table[static_cast<std::size_t>(k)];
        scratchBuffer(TestDecoder)[static_cast<std::size_t>(k)] =
            table[static_cast<std::size_t>(k)];
    }
}

// GoogleTest calls this to name a parameter value in its output.
void PrintTo(const PackingCase& c, std::ostream* os) {
    *os << c.name;
}

// There are two modes. With wholeDecoder, the input is a stored stream: the full decoder must
// return c.length without damage and leave the expected table in scratch. Otherwise the input is
// the table itself, and only the packing step runs, which must leave scratch unchanged. Both modes
// then compare L+1 decoded bytes and require zeros beyond them.
void checkPackingCase(std::int32_t codec, const PackingCase& c) {
    Bytes table = c.input;
    if (c.wholeDecoder) {
        clearAllBuffers();
        loadStored(c.input);
        ASSERT_EQ(runDecoder(codec, static_cast<std::int32_t>(c.input.size())), c.length);
        EXPECT_FALSE(lastDecodeDamaged(TestDecoder));
        EXPECT_EQ(scratch(0, c.length), c.expectedScratch);
        table = c.expectedScratch;
    } else {
        ASSERT_EQ(static_cast<std::int32_t>(c.input.size()), c.length);
        loadPreludeState(c.input);
        runPacking(codec, c.length);
        EXPECT_EQ(scratch(0, c.length), c.input) << "the packing step only reads T";
    }
    EXPECT_EQ(decoded(0, c.length + 1), c.expected);
    EXPECT_TRUE(decodeZeroFrom(c.length + 1));
    EXPECT_TRUE(scratchZeroFrom(c.length));
}
