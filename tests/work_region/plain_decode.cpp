/*
 * Decodes the next block of the track in TestReader in a direct way, through globals shared with
 * the rest of the tests: TestReader's block tables and bundle file, TestDecoder's buffers, and
 * PlainLz. plainFetchBlock reads the block's stored bytes into the input buffer, then either
 * copies them out raw or passes them to plainDecode. plainDecode expands them with the reference
 * LZ expander into the decode buffer and records the reader's last state in PlainLz. For two bytes
 * or more it then runs the running sums and the interleave into the scratch buffer, and one of
 * three nibble packings back into the decode buffer.
 */
#include "tests/work_region/plain_decode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bundle/track.h"
#include "codec/decoders.h"
#include "codec/lz_expand.h"
#include "tests/support/reference_lz.h"
#include "tests/support/test_reader.h"

PlainLzState PlainLz;

namespace {

// The plain LZ stage into DecodeBuffer, its reader's last state in PlainLz.
std::int32_t lzExpandPlain(std::int32_t storedSize) {
    // inCount is the stored size clamped to the range 0 through BlockInputSize; the other fields
    // copy the reference expander's final reader state.
    const ReferenceLz lz =
        referenceLzExpand(TestDecoder.BlockInputBuffer, storedSize, LzOutputLimit);
    std::copy(lz.output.begin(), lz.output.end(), decodeBuffer(TestDecoder).begin());
    const auto outCount = static_cast<std::int32_t>(lz.output.size());
    PlainLz = PlainLzState{.inPos = static_cast<std::int32_t>(lz.inPos),
                           .inCount = std::clamp(storedSize, 0, BlockInputSize),
                           .ctrlWord = static_cast<std::uint16_t>(lz.ctrlWord),
                           .ctrlBitsLeft = static_cast<std::uint16_t>(lz.ctrlBitsLeft),
                           .outCount = outCount,
                           .damaged = lz.damaged};
    return outCount;
}

// Nibble helpers; for 0xAB: low gives 0x0B, high 0xA0, lowUp 0xB0 and highDown 0x0A.
constexpr std::uint8_t low(std::uint8_t x) {
    return static_cast<std::uint8_t>(x & 0x0F);
}
constexpr std::uint8_t high(std::uint8_t x) {
    return static_cast<std::uint8_t>(x & 0xF0);
}
constexpr std::uint8_t lowUp(std::uint8_t x) {
    return static_cast<std::uint8_t>((x & 0x0F) << 4);
}
constexpr std::uint8_t highDown(std::uint8_t x) {
    return static_cast<std::uint8_t>(x >> 4);
}

// The two running sums one after the other, the copy to T, the interleave.
std::int32_t preludePlain(std::int32_t length) {
    // n is two thirds of length, truncated: length 12 gives n = 8 and h = 4, and length 10 gives n
    // = 6.
    const std::int32_t n = 8 * length / 12;
    const std::int32_t h = n >> 1;
    std::uint8_t* const d = decodeBuffer(TestDecoder).data();
    std::uint8_t* const t = scratchBuffer(TestDecoder).data();
    // The first sum starts at index 2 and leaves d[0] and d[1] as they are. For d = 1, 1, 1 the
    // first sum gives 1, 1, 2 and the second gives 1, 2, 4.
    for (std::int32_t i = 2; i < length; ++i) {
        d[i] = static_cast<std::uint8_t>(d[i] + d[i - 1]);
    }
    for (std::int32_t i = 1; i < length; ++i) {
        d[i] = static_cast<std::uint8_t>(d[i] + d[i - 1]);
    }
    // The whole block goes to t first, so t[n] onward keeps the summed tail that the packers read.
    // The loop then fills t[0] to t[2h - 1] from d only; for h = 4 that is d0, d4, d1, d5, d2, d6,
    // d3, d7.
    std::copy_n(d, length, t);
    for (std::int32_t j = h - 1; j >= 0; --j) {
        t[2 * j] = d[j];
        t[2 * j + 1] = d[h + j];
    }
    return n;
}

void pack10Plain(std::int32_t n) {
    const std::uint8_t* const t = scratchBuffer(TestDecoder).data();
    std::uint8_t* const d = decodeBuffer(TestDecoder).data();
    // Each pair i, i + 1 fills three bytes starting at 3i/2. For i = 0, d[0] takes t[0]'s low
    // nibble moved high plus t[n]'s low nibble, and d[1] takes t[0]'s high nibble. For i = 1, d[2]
    // takes t[1]'s low nibble plus t[n + 1]'s high nibble, and t[1]'s high nibble is ORed into
    // d[1].
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % 2 == 0) {
            const std::int32_t p = 12 * i / 8;
            d[p] = static_cast<std::uint8_t>(lowUp(t[i]) | low(t[n + i / 2]));
            d[p + 1] = highDown(t[i]);
        } else {
            const std::int32_t p = (12 * i - 12) / 8;
            d[p + 2] = static_cast<std::uint8_t>(lowUp(t[i]) | highDown(t[n + (i - 1) / 2 + 1]));
            d[p + 1] = static_cast<std::uint8_t>(d[p + 1] | high(t[i]));
        }
    }
    // For n = 8, f = 84 / 8 + 1 = 11, which is the byte the last odd step wrote.
    const std::int32_t f = 12 * (n - 1) / 8 + 1;
    d[f] = static_cast<std::uint8_t>(d[f] | high(t[n]));
}

void pack11Plain(std::int32_t n) {
    const std::uint8_t* const t = scratchBuffer(TestDecoder).data();
    std::uint8_t* const d = decodeBuffer(TestDecoder).data();
    // Each odd step ORs into a byte that was already written whole: for i = 1 by this line, and
    // otherwise by the even step before it.
    d[0] = highDown(t[n]);
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t p = n + i / 2;
        if (i % 2 == 1) {
            const std::int32_t q = 12 * (i - 1) / 8;
            d[q] = static_cast<std::uint8_t>(d[q] | high(t[i - 1]));
            d[q + 1] = static_cast<std::uint8_t>(lowUp(t[i - 1]) | low(t[p]));
        } else {
            const std::int32_t r = 12 * i / 8;
            d[r] = highDown(t[i - 1]);
            d[r - 1] = static_cast<std::uint8_t>(lowUp(t[i - 1]) | highDown(t[p]));
        }
    }
}

void pack12Plain(std::int32_t length, std::int32_t n) {
    const std::uint8_t* const t = scratchBuffer(TestDecoder).data();
    std::uint8_t* const d = decodeBuffer(TestDecoder).data();
    d[0] = t[length - 1];
    d[length - 1] = t[n - 1];
    // Steps k and k + 1 share the nibble source t[n + k/2] and fill d[3m + 1] through d[3m + 3].
    for (std::int32_t k = 0; k <= n - 2; ++k) {
        const std::int32_t m = k / 2;
        const std::int32_t q = n + m;
        if (k % 2 == 0) {
            d[3 * m + 2] = highDown(t[k]);
            d[3 * m + 1] = static_cast<std::uint8_t>(lowUp(t[k]) | low(t[q]));
        } else {
            d[3 * m + 2] = static_cast<std::uint8_t>(d[3 * m + 2] | high(t[k]));
            d[3 * m + 3] = static_cast<std::uint8_t>(lowUp(t[k]) | highDown(t[q]));
        }
    }
}

} // namespace

std::int32_t plainDecode(std::int32_t codec, std::int32_t storedSize) {
    // The work region is cleared so nothing left from an earlier block reaches this one.
    TestDecoder.WorkRegion.fill(0);
    const std::int32_t length = lzExpandPlain(storedSize);
    // Outputs shorter than 2 bytes keep the LZ output, as in the program.
    if (length < 2) {
        return length;
    }
    const std::int32_t n = preludePlain(length);
    // Every codec other than Codec10 and Codec11 takes the pack12 path.
    if (codec == Codec10) {
        pack10Plain(n);
    } else if (codec == Codec11) {
        pack11Plain(n);
    } else {
        pack12Plain(length, n);
    }
    return length;
}

std::int32_t plainFetchBlock(std::span<std::uint8_t, StreamBlockSize> destination,
                             BlockFetchNote& note) {
    const std::int32_t index = TestReader.track.blocks.nextIndex;
    // nextIndex stops growing at count + 1, so calls past the end keep returning NoBlockLeft.
    if (index <= TestReader.track.blocks.count) {
        ++TestReader.track.blocks.nextIndex;
    }
    if (index > TestReader.track.blocks.count - 1) {
        return NoBlockLeft;
    }
    std::FILE* const bundle = static_cast<std::FILE*>(TestReader.track.source.context);
    fseeko(bundle, static_cast<off_t>(TestReader.track.blocks.absoluteOffset[index]), SEEK_SET);
    // The buffer is cleared so the bytes past a short or capped read are zeros for the decoder.
    TestDecoder.BlockInputBuffer.fill(0);
    const auto storedSize = static_cast<std::uint32_t>(TestReader.track.blocks.storedSize[index]);
    const std::size_t wanted = std::min<std::uint32_t>(storedSize, BlockInputSize);
    const auto bytesRead = static_cast<std::int32_t>(
        std::fread(TestDecoder.BlockInputBuffer.data(), 1, wanted, bundle));
    const std::int32_t codec = TestReader.track.blocks.codec[index];
    const bool raw = codec == CodecRaw;
    // The decoder gets the number of bytes actually read, not the stored size.
    std::int32_t length = raw ? bytesRead : plainDecode(codec, bytesRead);
    // The note is filled before the short-read return, and resultCut is judged before the clamp
    // below.
    note = {.decodeDamaged = !raw && PlainLz.damaged,
            .storedSizeCut = wanted != storedSize,
            .resultCut = length > StreamBlockSize,
            .readShort = static_cast<std::size_t>(bytesRead) != wanted};
    if (note.readShort) {
        return BundleEndsInBlock;
    }
    length = std::clamp(length, 0, StreamBlockSize);
    std::memcpy(destination.data(),
                raw ? TestDecoder.BlockInputBuffer.data() : decodeBuffer(TestDecoder).data(),
                static_cast<std::size_t>(length));
    return 0;
}
