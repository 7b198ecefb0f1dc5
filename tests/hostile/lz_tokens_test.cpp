// The decoder fuzz targets' view of a stored stream as LZ tokens
// (fuzz/lz_tokens.h) and their mutator built on it: tokens written out must
// be the stream the decoder reads, and the mutator must give mostly
// well-formed streams and a fair share of damaged ones.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "codec/lz_expand.h"
#include "fuzz/lz_tokens.h"
#include "tests/hostile/hostile_bundles.h"
#include "tests/support/reference_lz.h"

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed);

// libFuzzer's own mutation, which the mutator hands some inputs to: here one
// changed byte.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t) {
    if (size > 0) {
        data[size / 2] ^= 0x5A;
    }
    return size;
}

namespace {

LzToken literal(std::uint8_t v) {
    return {.kind = LzTokenKind::Literal, .value = v};
}
LzToken shortRef(std::uint8_t count, std::uint8_t d) {
    return {.kind = LzTokenKind::Short, .value = d, .count = count};
}
LzToken longRef(std::uint8_t countField, std::int32_t offset) {
    const auto field = static_cast<std::uint32_t>(offset + 4096);
    return {.kind = LzTokenKind::Long,
            .value = static_cast<std::uint8_t>(field & 0xFF),
            .high = static_cast<std::uint8_t>(field >> 8),
            .count = countField};
}
LzToken extendedRef(std::uint8_t e, std::int32_t offset) {
    LzToken t = longRef(0, offset);
    t.kind = LzTokenKind::Extended;
    t.count = e;
    return t;
}
LzToken endMarker(std::uint8_t b1 = 0, std::uint8_t high = 0) {
    return {.kind = LzTokenKind::End, .value = b1, .high = high};
}

// The stored bytes of the encoded bundle's first block, as its table entry
// gives them.
Bytes firstEncodedBlock() {
    const EncodedBundle bundle = encodedBundle();
    const auto field = [&bundle](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = v << 8 | bundle.image[at + i];
        }
        return static_cast<std::ptrdiff_t>(v);
    };
    const auto start = static_cast<std::ptrdiff_t>(bundle.firstBlockOffset);
    const std::ptrdiff_t size = field(HostileTrackOffset + 16 + 4);
    return {bundle.image.begin() + start, bundle.image.begin() + start + size};
}

ReferenceLz expand(const Bytes& stored) {
    std::array<std::uint8_t, BlockInputSize> input{};
    std::copy(stored.begin(), stored.end(), input.begin());
    return referenceLzExpand(input, static_cast<std::int32_t>(stored.size()), LzOutputLimit);
}

struct TokenCase {
    const char* name;
    std::vector<LzToken> tokens;
    Bytes stored; // empty: not checked byte for byte
    Bytes output;
};

void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes sixteenLiterals() {
    Bytes stored{0xFF, 0xFF};
    for (std::uint8_t i = 1; i <= 15; ++i) {
        stored.push_back(i);
    }
    // The 16th flag reloads the word before the 16th literal's byte; the
    // end marker's flags 0 1 are the new word's first two.
    stored.insert(stored.end(), {0x02, 0x00, 16, 0x00, 0x00, 0x00});
    return stored;
}

std::vector<TokenCase> tokenCases() {
    std::vector<LzToken> sixteen;
    Bytes counted;
    for (std::uint8_t i = 1; i <= 16; ++i) {
        sixteen.push_back(literal(i));
        counted.push_back(i);
    }
    sixteen.push_back(endMarker());
    return {
        {"four_literals_and_the_end",
         {literal(0x0A), literal(0x14), literal(0x1E), literal(0x28), endMarker()},
         {0x2F, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x00, 0x00, 0x00},
         {0x0A, 0x14, 0x1E, 0x28}},
        {"control_word_before_the_sixteenth_literal", sixteen, sixteenLiterals(), counted},
        {"extended_copy_of_the_byte_before",
         {literal(0x21), extendedRef(255, -1), endMarker()},
         {},
         Bytes(257, 0x21)},
        {"long_copy_from_the_zero_history", {longRef(15, -4096), endMarker()}, {}, Bytes(18, 0x00)},
        {"short_copy_of_six_and_an_end_with_ignored_fields",
         {literal(7), literal(9), shortRef(6, 254), endMarker(0x77, 0xA)},
         {},
         {7, 9, 7, 9, 7, 9, 7, 9}},
    };
}

class Tokens : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, WrittenAsTheDecoderReadsThem) {
    const TokenCase& c = GetParam();
    const Bytes stored = writeLzTokens({c.tokens, {}});
    if (!c.stored.empty()) {
        EXPECT_EQ(stored, c.stored);
    }
    const ReferenceLz lz = expand(stored);
    EXPECT_FALSE(lz.damaged);
    EXPECT_EQ(lz.output, c.output);
    EXPECT_EQ(lzTokensOutput(c.tokens), static_cast<std::int64_t>(c.output.size()));
    EXPECT_EQ(parseLzTokens(stored).tokens, c.tokens);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tokens, testing::ValuesIn(tokenCases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TokensOfEncodedBlocks, ParseAndWriteBackByteForByte) {
    const Bytes stored = firstEncodedBlock();
    const LzTokens tokens = parseLzTokens(stored);
    ASSERT_FALSE(tokens.tokens.empty());
    EXPECT_EQ(tokens.tokens.back().kind, LzTokenKind::End);
    EXPECT_EQ(writeLzTokens(tokens), stored);
    EXPECT_EQ(lzTokensOutput(tokens.tokens),
              static_cast<std::int64_t>(expand(stored).output.size()));
}

TEST(TokensOfEncodedBlocks, KeepTheUntakenBitsOfTheLastControlWord) {
    // Four literals and the end marker take six flags of 0xFF2F; the rest
    // of the word is set here, as an encoder may leave it.
    const Bytes stored{0x2F, 0xFF, 0x0A, 0x14, 0x1E, 0x28, 0x00, 0x00, 0x00};
    const LzTokens tokens = parseLzTokens(stored);
    EXPECT_EQ(tokens.spareFlags, 0xFF2F >> 6);
    EXPECT_EQ(writeLzTokens(tokens), stored);
}

TEST(TokensOfDamagedStreams, StopAtTheLastWholeToken) {
    // Cut inside the third literal's operand, and a stream of one byte.
    const LzTokens cut = parseLzTokens(Bytes{0x2F, 0x00, 0x0A, 0x14});
    EXPECT_EQ(cut.tokens, (std::vector<LzToken>{literal(0x0A), literal(0x14)}));
    EXPECT_TRUE(parseLzTokens(Bytes{0x2F}).tokens.empty());
    // Bytes after the end marker are kept as they are.
    const Bytes trailing{0x02, 0x00, 0x00, 0x00, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(parseLzTokens(trailing).trailer, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(writeLzTokens(parseLzTokens(trailing)), trailing);
}

TEST(Mutator, GivesWellFormedAndDamagedStreamsWithinTheSizeLimit) {
    const Bytes stored = firstEncodedBlock();
    Bytes input{0, 0, 0, 0, 0};
    input.insert(input.end(), stored.begin(), stored.end());
    const std::size_t maxSize = input.size() + 4096;
    int wellFormed = 0;
    int damaged = 0;
    constexpr int Rounds = 400;
    for (unsigned seed = 0; seed < Rounds; ++seed) {
        Bytes data = input;
        data.resize(maxSize);
        const std::size_t size = LLVMFuzzerCustomMutator(data.data(), input.size(), maxSize, seed);
        ASSERT_LE(size, maxSize);
        ASSERT_GE(size, 5u);
        data.resize(size);
        const bool sizeAsFetched = (data[0] & 3) < 2;
        const ReferenceLz lz = expand(Bytes(data.begin() + 5, data.end()));
        (sizeAsFetched && !lz.damaged ? wellFormed : damaged) += 1;
    }
    // Mostly well-formed; damaged ones (each as costly as some ten
    // well-formed blocks) in about one input of ten.
    EXPECT_GT(wellFormed, Rounds / 2);
    EXPECT_GT(damaged, Rounds / 20);
}

} // namespace
