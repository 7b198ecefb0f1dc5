// The vector code, 16 and 32 bytes at a time, against the plain loops it
// stands in for, on the same input: the packing steps and the interleave for
// every short length and the lengths at a full block and at the output
// limit, and the widening of triples for every count and every start of the
// source within a chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/decoders.h"
#include "codec/lz_expand.h"
#include "codec/prelude.h"
#include "codec/vector_code.h"
#include "codec_test_support.h"
#include "tests/support/test_reader.h"
#include "tests/support/vector_modes.h"

namespace {

class VectorCode : public testing::Test {
  protected:
    void SetUp() override {
        if (!processorHasVectorCode()) {
            GTEST_SKIP() << "this processor runs the plain code only";
        }
    }
    void TearDown() override {
        useCodeOfThisProcessor();
        clearWholeWorkRegionAtNextDecode(TestDecoder);
    }
};

std::vector<std::int32_t> testedLengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t length = 2; length <= 200; ++length) {
        lengths.push_back(length);
    }
    for (std::int32_t length = 8180; length <= 8200; ++length) {
        lengths.push_back(length);
    }
    for (std::int32_t length = LzOutputLimit - 100; length <= LzOutputLimit; ++length) {
        lengths.push_back(length);
    }
    return lengths;
}

// The whole work region after the packing step of codec on a random T of
// length bytes, with the given code.
std::vector<std::uint8_t> packedRegion(std::int32_t codec, const Bytes& table,
                                       const VectorMode& mode) {
    loadPreludeState(table);
    useCode(mode);
    runPacking(codec, static_cast<std::int32_t>(table.size()));
    return {TestDecoder.WorkRegion.begin(), TestDecoder.WorkRegion.end()};
}

TEST_F(VectorCode, PackingStepsGiveThePlainBytesForEveryLength) {
    TestRandom random{0xC0DEC18ULL};
    for (const std::int32_t codec : {10, 11, 12}) {
        for (const std::int32_t length : testedLengths()) {
            const Bytes table = randomBytes(random, static_cast<std::size_t>(length));
            const auto plain = packedRegion(codec, table, PlainCode);
            for (const VectorMode& mode : vectorModesHere()) {
                ASSERT_TRUE(plain == packedRegion(codec, table, mode))
                    << mode.name << ", codec " << codec << ", length " << length;
            }
        }
    }
}

TEST_F(VectorCode, InterleaveGivesThePlainBytesForEveryHalf) {
    TestRandom random{0x1417E4ULL};
    std::vector<std::int32_t> halves;
    for (std::int32_t half = 0; half <= 100; ++half) {
        halves.push_back(half);
    }
    for (std::int32_t half = WorkBufferSize / 2 - 40; half <= WorkBufferSize / 2; ++half) {
        halves.push_back(half);
    }
    for (const std::int32_t half : halves) {
        const Bytes d = randomBytes(random, static_cast<std::size_t>(2 * half));
        std::vector<std::vector<std::uint8_t>> results;
        for (const VectorMode& mode : codeModesHere()) {
            TestDecoder.WorkRegion.fill(0);
            std::copy(d.begin(), d.end(), decodeBuffer(TestDecoder).begin());
            useCode(mode);
            interleaveHalves(TestDecoder, half);
            results.emplace_back(TestDecoder.WorkRegion.begin(), TestDecoder.WorkRegion.end());
            ASSERT_TRUE(results.front() == results.back()) << mode.name << ", half " << half;
        }
    }
}

// A 12-bit value offset by 2048, widened to 16 bits, the sample the stream
// reader makes of it.
std::int16_t widened(std::uint32_t value) {
    return static_cast<std::int16_t>((static_cast<std::int32_t>(value) - 2048) * 16);
}

// The source ends exactly at the end of its own allocation, so that a read
// past the triples shows under AddressSanitizer; every start within a chunk
// of 32 and every count 0 .. 40. What the vector code leaves undone the plain
// loop does; the samples past what it did stay as they were.
TEST_F(VectorCode, TriplesWidenToThePlainSamplesForEveryCountAndStart) {
    TestRandom random{0x3B17E5ULL};
    for (const VectorMode& mode : vectorModesHere()) {
        SCOPED_TRACE(mode.name);
        useCode(mode);
        for (std::int32_t start = 0; start < 32; ++start) {
            for (std::int32_t count = 0; count <= 40; ++count) {
                std::vector<std::uint8_t> source =
                    randomBytes(random, static_cast<std::size_t>(start + 3 * count));
                const std::uint8_t* const bytes = source.data() + start;
                std::vector<std::int16_t> samples(static_cast<std::size_t>(2 * count + 8), 0x5555);
                const std::int32_t done =
                    unpackTriplesVector(bytes, samples.data(), count, mode.wide);
                ASSERT_EQ(done % 4, 0);
                ASSERT_TRUE(done == 0 || done + 2 <= count) << "count " << count;
                ASSERT_GE(done, count - 5) << "count " << count;
                for (std::int32_t t = 0; t < count; ++t) {
                    const std::uint32_t b0 = bytes[3 * t];
                    const std::uint32_t b1 = bytes[3 * t + 1];
                    const std::uint32_t b2 = bytes[3 * t + 2];
                    const auto left = static_cast<std::size_t>(2 * t);
                    if (t < done) {
                        ASSERT_EQ(samples[left], widened((b1 & 0x0F) * 256 + b0)) << "triple " << t;
                        ASSERT_EQ(samples[left + 1], widened((b1 & 0xF0) * 16 + b2))
                            << "triple " << t;
                    } else {
                        ASSERT_EQ(samples[left], 0x5555) << "triple " << t;
                        ASSERT_EQ(samples[left + 1], 0x5555) << "triple " << t;
                    }
                }
            }
        }
    }
}

// The extremes of every value: 00 00 00, FF FF FF and the two nibbles of
// the middle byte on their own, twice over, so that the 32-byte code takes
// the first eight triples.
TEST_F(VectorCode, TriplesOfExtremeValuesWiden) {
    const std::vector<std::uint8_t> six{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 0x00,
                                        0x00, 0x80, 0x00, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00};
    const std::vector<std::int16_t> widenedSix{-32768, -32768, 32752,  32752,  0,      -32768,
                                               -32768, 0,      -16096, -19104, -32768, -32768};
    std::vector<std::uint8_t> bytes = six;
    bytes.insert(bytes.end(), six.begin(), six.end());
    for (const VectorMode& mode : vectorModesHere()) {
        SCOPED_TRACE(mode.name);
        useCode(mode);
        std::vector<std::int16_t> samples(24, 0);
        ASSERT_EQ(unpackTriplesVector(bytes.data(), samples.data(), 12, mode.wide), 8);
        EXPECT_TRUE(std::equal(widenedSix.begin(), widenedSix.end(), samples.begin()));
        EXPECT_TRUE(std::equal(widenedSix.begin(), widenedSix.begin() + 4, samples.begin() + 12));
    }
}

} // namespace
