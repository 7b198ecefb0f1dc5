// The format's constants and its one header and table parser, against bytes
// written out by hand.
#include "bundle/bundle_format.h"

#include <gtest/gtest.h>

#include "tests/support/test_bundle.h"

namespace {

// The cases fix how a triple splits into two 12-bit values and widens them to 16 bits. In 12 34
// 56, left is 0x412 (b0 plus b1's low nibble) and right is 0x356 (b2 plus b1's high nibble). 0x412
// is 1042; times 16 is 16672, less 32768 gives -16096.
TEST(BundleFormat, TriplesWidenAsThePlayerPlaysThem) {
    const struct {
        std::uint8_t b0, b1, b2;
        std::int16_t left, right;
    } cases[] = {
        {0x00, 0x00, 0x00, -32768, -32768}, {0xFF, 0xFF, 0xFF, 32752, 32752},
        {0x00, 0x08, 0x00, 0, -32768},      {0x00, 0x80, 0x00, -32768, 0},
        {0x12, 0x34, 0x56, -16096, -19104},
    };
    for (const auto& c : cases) {
        // The trace names the three bytes of the case, so a failure shows which triple broke.
        SCOPED_TRACE(testing::Message() << int{c.b0} << ' ' << int{c.b1} << ' ' << int{c.b2});
        EXPECT_EQ(widenValue(tripleLeft(c.b0, c.b1)), c.left);
        EXPECT_EQ(widenValue(tripleRight(c.b1, c.b2)), c.right);
        // The encoder's packing gives back the same three bytes.
        const auto packed = packTriple(tripleLeft(c.b0, c.b1), tripleRight(c.b1, c.b2));
        EXPECT_EQ(packed, (std::array<std::uint8_t, 3>{c.b0, c.b1, c.b2}));
    }
    // Every pair of values survives packing, each channel on its own.
    for (std::uint32_t v = 0; v <= LargestValue; ++v) {
        // Pairing v with LargestValue - v gives each channel every value while the two usually
        // differ, so a packing that swapped or mixed the channels would show.
        const std::uint32_t other = LargestValue - v;
        const auto t = packTriple(v, other);
        ASSERT_EQ(tripleLeft(t[0], t[1]), v);
        ASSERT_EQ(tripleRight(t[1], t[2]), other);
    }
}

TEST(BundleFormat, HeaderAndEntriesAreBigEndianAtTheirOffsets) {
    Bytes header{'C', 'O', 'M', 'P'};
    appendBigEndian32(header, 0x01020304);
    header.resize(TrackHeaderSize, 0x99); // the unused bytes are ignored
    const TrackHeaderFields fields = parseTrackHeader(std::span<const std::uint8_t, 16>(header));
    EXPECT_TRUE(fields.hasMagic);
    // The magic is the four bytes read as a little-endian word, while the block count after it is
    // big-endian.
    EXPECT_EQ(fields.magic, 0x504D4F43u);
    EXPECT_EQ(fields.blockCount, 0x01020304u);

    const auto written = trackHeaderBytes(0x01020304);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 8),
              Bytes(header.begin(), header.begin() + 8));
    // The writer fills the unused header bytes with zeros.
    EXPECT_EQ(Bytes(written.begin() + 8, written.end()), Bytes(8, 0));

    // A header that differs from the magic in any one byte has none.
    for (std::size_t i = 0; i < TrackMagic.size(); ++i) {
        Bytes wrong = header;
        // XOR 0x20 flips the case of a letter, so each wrong header differs from the magic in
        // exactly one byte.
        wrong[i] ^= 0x20;
        EXPECT_FALSE(parseTrackHeader(std::span<const std::uint8_t, 16>(wrong)).hasMagic) << i;
    }

    // The offset has its top bit set, so a parse that sign-extended it would fail here.
    const Bytes entry = tableEntry(0x80000010, 0x0A0B0C0D, 12);
    ASSERT_EQ(entry.size(), BlockEntrySize);
    const BlockEntry parsed = parseBlockEntry(std::span<const std::uint8_t, 16>(entry));
    EXPECT_EQ(parsed.offset, 0x80000010u);
    EXPECT_EQ(parsed.storedSize, 0x0A0B0C0Du);
    EXPECT_EQ(parsed.codec, 12u);
    const auto back = blockEntryBytes(parsed);
    // Only the first 12 bytes are compared; the writer's last four bytes are not checked.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 12), Bytes(entry.begin(), entry.begin() + 12));
}

TEST(BundleFormat, OnlyTheFourCodecsAreKnown) {
    for (std::uint32_t codec = 0; codec < 300; ++codec) {
        const bool known = codec == 0 || codec == 10 || codec == 11 || codec == 12;
        EXPECT_EQ(isKnownCodec(codec), known) << codec;
    }
    // Both values have 10 in their low byte, so the check must use the whole word rather than a
    // truncated one.
    EXPECT_FALSE(isKnownCodec(0x8000000A));
    EXPECT_FALSE(isKnownCodec(0x0000010A));
}

} // namespace
