// The two running sums and the interleaved table T.
#include <gtest/gtest.h>

#include "codec/decoders.h"
#include "codec/lz_expand.h"
#include "codec/prelude.h"
#include "codec_test_support.h"
#include "tests/support/test_reader.h"
#include "tests/support/vector_modes.h"

namespace {

// One block of LZ output with what reconstructPrelude must leave: D after the two sums, T in
// scratch, and the returned n, which in every case is 2 * length / 3 (seven bytes give 14 / 3 =
// 4).
struct PreludeCase {
    const char* name;
    Bytes lzOutput;
    Bytes sums;  // D afterwards
    Bytes table; // T[0 .. L)
    std::int32_t n;
};

// Each sum byte is the input byte plus twice the previous sum minus the one before it, modulo 256,
// and the second is the first two inputs added: in FourBytes 0x1E + 2 * 0x1E - 0x0A = 0x50. T
// interleaves the first n / 2 bytes with the next n / 2 and keeps the rest, so seven bytes with n
// = 4 swap only D[1] and D[2].
const std::vector<PreludeCase> PreludeCases = {
    {"FourBytes", {0x0A, 0x14, 0x1E, 0x28}, {0x0A, 0x1E, 0x50, 0xAA}, {0x0A, 0x1E, 0x50, 0xAA}, 2},
    {"SumsWrapModulo256", {0xFF, 0x01, 0x01}, {0xFF, 0x00, 0x02}, {0xFF, 0x00, 0x02}, 2},
    {"SevenBytesInterleaveTwoPairs",
     {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70},
     {0x10, 0x30, 0x80, 0x10, 0xF0, 0x30, 0xE0},
     {0x10, 0x80, 0x30, 0x10, 0xF0, 0x30, 0xE0},
     4},
    // Second differences of zero from 01 02: the sums climb by one.
    {"NineBytesInterleaveThreePairs",
     {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
     {0x01, 0x04, 0x02, 0x05, 0x03, 0x06, 0x07, 0x08, 0x09},
     6},
    {"TwoBytesOnlySecondPass", {0x12, 0x34}, {0x12, 0x46}, {0x12, 0x46}, 1},
    {"ThreeBytesSinglePairLeavesOrder",
     {0x12, 0x34, 0x56},
     {0x12, 0x46, 0xD0},
     {0x12, 0x46, 0xD0},
     2},
};

void PrintTo(const PreludeCase& c, std::ostream* os) {
    *os << c.name;
}

class PreludeExamples : public testing::TestWithParam<PreludeCase> {};

TEST_P(PreludeExamples, SumsAndInterleaves) {
    const PreludeCase& c = GetParam();
    const auto length = static_cast<std::int32_t>(c.lzOutput.size());
    clearAllBuffers();
    std::copy(c.lzOutput.begin(), c.lzOutput.end(), decodeBuffer(TestDecoder).begin());

    EXPECT_EQ(reconstructPrelude(TestDecoder, length), c.n);

    EXPECT_EQ(decoded(0, length), c.sums);
    EXPECT_EQ(scratch(0, length), c.table);
    EXPECT_TRUE(decodeZeroFrom(length));
    EXPECT_TRUE(scratchZeroFrom(length));
}

INSTANTIATE_TEST_SUITE_P(Blocks, PreludeExamples, testing::ValuesIn(PreludeCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class Prelude : public testing::Test {
  protected:
    // Puts back the code this processor chooses, so that a mode picked by useCode inside a test
    // does not carry into later tests.
    void TearDown() override { useCodeOfThisProcessor(); }
};

// Every length up to a few chunks of the vector code and the long ones, with
// each code this processor runs.
TEST_F(Prelude, MatchesSecondDifferenceInverseOnRandomBlocks) {
    std::vector<std::int32_t> lengths{100, 8191, 8192, LzOutputLimit - 1, LzOutputLimit};
    for (std::int32_t length = 2; length <= 99; ++length) {
        lengths.push_back(length);
    }
    TestRandom random{12345};
    for (const VectorMode& mode : codeModesHere()) {
        SCOPED_TRACE(mode.name);
        useCode(mode);
        for (const std::int32_t length : lengths) {
            const Bytes lzOutput = randomBytes(random, static_cast<std::size_t>(length));
            clearAllBuffers();
            std::copy(lzOutput.begin(), lzOutput.end(), decodeBuffer(TestDecoder).begin());

            // The return value follows the same 2 * length / 3 rule as the fixed cases, for every
            // length and every mode.
            EXPECT_EQ(reconstructPrelude(TestDecoder, length), 2 * length / 3);

            const Bytes sums = referenceSums(lzOutput);
            ASSERT_EQ(decoded(0, length), sums) << "length " << length;
            const Bytes table = referenceTable(sums);
            // One byte past length is compared too, and scratchZeroFrom(length) then requires that
            // byte to be zero.
            ASSERT_EQ(scratch(0, length + 1), table) << "length " << length;
            EXPECT_TRUE(decodeZeroFrom(length));
            EXPECT_TRUE(scratchZeroFrom(length));
        }
    }
}

// Below two bytes nothing is summed: the 0x77 in D[0] stays, nothing else is written, and n is 0.
TEST_F(Prelude, LengthsBelowTwoTouchNothing) {
    for (const std::int32_t length : {0, 1}) {
        clearAllBuffers();
        decodeBuffer(TestDecoder)[0] = 0x77;

        EXPECT_EQ(reconstructPrelude(TestDecoder, length), 0);

        EXPECT_EQ(decodeBuffer(TestDecoder)[0], 0x77);
        EXPECT_TRUE(decodeZeroFrom(1));
        EXPECT_TRUE(scratchZeroFrom(0));
    }
}

TEST(InterleaveHalves, AlternatesTheHalvesAndLeavesTheRest) {
    clearAllBuffers();
    const Bytes d = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    std::copy(d.begin(), d.end(), decodeBuffer(TestDecoder).begin());
    std::copy(d.begin(), d.end(), scratchBuffer(TestDecoder).begin());

    // With half 3, bytes 0 to 5 of scratch alternate between 0..2 and 3..5; bytes 6 to 8 and the
    // whole decode buffer keep what they held.
    interleaveHalves(TestDecoder, 3);

    EXPECT_EQ(scratch(0, 9), (Bytes{0x00, 0x03, 0x01, 0x04, 0x02, 0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(decoded(0, 9), d);
}

} // namespace
