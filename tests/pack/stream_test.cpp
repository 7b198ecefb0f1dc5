// Whole tracks: encode, decode every block, read the stream as the player
// does, and compare with the quantised input.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/bundle_write.h"
#include "tests/pack/pack_support.h"
#include "tests/pack/reference_decoder.h"

namespace {

// Track header and table fields are read as big-endian words.
std::uint32_t bigEndian(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

enum class Decoder : std::uint8_t { Reference, Program };

// Splits a track's bytes into its table and decodes every block.
std::vector<StreamBlock> decodeTrack(const EncodedTrack& track, Decoder decoder,
                                     std::vector<std::uint32_t>& codecs) {
    // Layout as read here: the block count at byte 4, then 16-byte entries from byte 16 holding
    // offset, stored size and codec at 0, 4 and 8, offsets counted from the track's first byte.
    const std::uint8_t* base = track.bytes.data();
    const std::uint32_t count = bigEndian(base + 4);
    std::vector<StreamBlock> blocks;
    codecs.clear();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint8_t* entry = base + 16 + 16 * k;
        const std::span<const std::uint8_t> stored(base + bigEndian(entry), bigEndian(entry + 4));
        codecs.push_back(bigEndian(entry + 8));
        bool damaged = false;
        const std::vector<std::uint8_t> decoded =
            decoder == Decoder::Program
                ? programDecode(codecs.back(), stored, damaged)
                : referenceDecode(static_cast<std::int32_t>(codecs.back()), stored);
        EXPECT_EQ(decoded.size(), 8192u) << "block " << k;
        EXPECT_FALSE(damaged) << "block " << k;
        StreamBlock block{};
        // min keeps the copy inside the block when a decoder returns more than 8192 bytes; a
        // shorter result leaves zeros at the end, which the size check already reports.
        std::memcpy(block.data(), decoded.data(), std::min<std::size_t>(decoded.size(), 8192));
        blocks.push_back(block);
    }
    return blocks;
}

struct TrackCase {
    const char* name;
    std::int64_t frames;
    std::int32_t leadIn;
};

class TrackRoundTrip : public testing::TestWithParam<TrackCase> {};

TEST_P(TrackRoundTrip, PlayedSamplesEqualTheQuantisedInput) {
    const TrackCase& c = GetParam();
    const std::vector<StereoValue> frames = testSignal(c.frames, 11);
    EncodedTrack track{};
    std::string error;
    ASSERT_TRUE(encodeTrack(frames, c.leadIn, track, error)) << error;
    EXPECT_EQ(track.blockCount, blocksForFrames(c.frames, c.leadIn));

    const std::vector<std::int16_t> expected = expectedSamples(frames);
    const std::int32_t start = streamDataStart(c.leadIn);
    // Both decoders must give the played samples, so agreement is checked from two independent
    // sides.
    for (const Decoder decoder : {Decoder::Program, Decoder::Reference}) {
        SCOPED_TRACE(decoder == Decoder::Program ? "program's decoders" : "reference decoder");
        std::vector<std::uint32_t> codecs;
        const std::vector<StreamBlock> blocks = decodeTrack(track, decoder, codecs);
        for (std::size_t k = 0; k < codecs.size(); ++k) {
            // Each block's codec must be codecForPhase of (streamDataStart + k) mod 3, or 0, the
            // bytes as is.
            const std::uint32_t grid = static_cast<std::uint32_t>(
                codecForPhase((start + static_cast<std::int32_t>(k)) % 3));
            EXPECT_TRUE(codecs[k] == grid || codecs[k] == 0) << "block " << k;
        }
        const std::vector<std::int16_t> played = playedSamples(blocks);
        // ASSERT stops on a size mismatch before the comparison; EXPECT_TRUE on == avoids printing
        // both long vectors.
        ASSERT_EQ(played.size(), expected.size());
        EXPECT_TRUE(played == expected);
    }
}

// ends_on_block_boundary evaluates in integer steps to 10922 frames, 32766 bytes; no_frames
// expects no samples at all, and three_frames one batch padded with silence.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TrackRoundTrip,
    testing::Values(TrackCase{"header_grid_at_0", 30000, HeaderLeadIn},
                    TrackCase{"tag_at_0_grid_at_2", 30000, 0}, TrackCase{"grid_at_0", 30000, 1},
                    TrackCase{"grid_at_1", 30000, 2}, TrackCase{"tag_near_end", 30000, 8180},
                    TrackCase{"data_starts_at_8191", 30000, 8183},
                    TrackCase{"data_starts_at_block_1", 30000, 8184},
                    TrackCase{"tag_at_8188_overshoot", 30000, 8188},
                    TrackCase{"no_frames", 0, HeaderLeadIn},
                    TrackCase{"three_frames", 3, HeaderLeadIn},
                    TrackCase{"one_batch", 4096, HeaderLeadIn},
                    TrackCase{"one_batch_and_a_frame", 4097, HeaderLeadIn},
                    TrackCase{"ends_on_block_boundary", 4 * 8192 / 3 * 3 / 3, HeaderLeadIn},
                    TrackCase{"twenty_seconds", 20 * SampleRate, 5},
                    TrackCase{"three_minutes", 180 * SampleRate, HeaderLeadIn}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TrackLimits, RefusesMoreThan4096Blocks) {
    // The most frames that fit: 4096 blocks after the data start, in whole
    // batches.
    const std::int64_t fit = (std::int64_t{4096} * 8192 - streamDataStart(HeaderLeadIn)) / 3 /
                             FramesPerBatch * FramesPerBatch;
    // 4096 * 8192 = 33554432 bytes less the data start, split into 3-byte frames and cut to whole
    // batches, fills exactly 4096 blocks; one frame more needs a further batch and a 4097th block.
    EXPECT_EQ(blocksForFrames(fit, HeaderLeadIn), 4096);
    EXPECT_EQ(blocksForFrames(fit + 1, HeaderLeadIn), 4097);

    const std::vector<StereoValue> tooLong(static_cast<std::size_t>(fit + 1),
                                           StereoValue{SilenceValue, SilenceValue});
    EncodedTrack track{};
    std::string error;
    // The frames are all silence, so only the length can cause the refusal, and the message must
    // name the limit.
    EXPECT_FALSE(encodeTrack(tooLong, HeaderLeadIn, track, error));
    EXPECT_NE(error.find("at most 4096 blocks"), std::string::npos) << error;
    // A lead-in above MaxLeadIn is refused even with no frames.
    EXPECT_FALSE(encodeTrack({}, MaxLeadIn + 1, track, error));
}

// Every frame the stream holds, the final partial batch too, as zelvor-play
// and zelvor-export read it: from the data start to the end of the last
// block, a triple cut by that end left out.
std::vector<std::int16_t> streamSamples(const std::vector<StreamBlock>& blocks,
                                        std::int32_t start) {
    // Unlike playedSamples this needs no tag: it starts at the given data start, clamped to 8192
    // so a start past the first block skips it, and keeps a final partial batch.
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t from = k == 0 ? static_cast<std::size_t>(std::min(start, 8192)) : 0;
        bytes.insert(bytes.end(), blocks[k].begin() + static_cast<std::ptrdiff_t>(from),
                     blocks[k].end());
    }
    std::vector<std::int16_t> samples;
    // i + 3 <= size drops one or two trailing bytes that cannot form a triple.
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        samples.push_back(
            static_cast<std::int16_t>(((bytes[i + 1] & 0x0F) * 256 + bytes[i] - 2048) * 16));
        samples.push_back(
            static_cast<std::int16_t>(((bytes[i + 1] & 0xF0) * 16 + bytes[i + 2] - 2048) * 16));
    }
    return samples;
}

TEST(TrackEnds, ATrackEndsOnItsLastSampleWhereTheBlocksAllowIt) {
    // Lengths around a batch and a block, and those whose last block cannot
    // end on a whole triple after a tag in the first block (3N mod 8192 from
    // 8185 to 8191: 2729 and 5459 frames), which end one or two silent frames late.
    const struct {
        std::int64_t frames;
        std::int64_t extra;
    } cases[] = {{0, 0},    {1, 0},    {3, 0},    {2728, 0}, {2729, 1},  {2730, 0},  {2731, 0},
                 {5459, 2}, {4095, 0}, {4096, 0}, {4097, 0}, {30000, 0}, {554317, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::vector<StereoValue> frames = testSignal(c.frames, 12);
        // exactLeadIn picks the lead-in for this frame count, and it must lie in 0..MaxLeadIn for
        // encodeTrack to accept it.
        const std::int32_t leadIn = exactLeadIn(c.frames);
        ASSERT_GE(leadIn, 0);
        ASSERT_LE(leadIn, MaxLeadIn);
        EncodedTrack track{};
        std::string error;
        ASSERT_TRUE(encodeTrack(frames, leadIn, track, error, TrackEnd::LastSample)) << error;
        EXPECT_EQ(track.blockCount, blocksForFrames(c.frames, leadIn, TrackEnd::LastSample));
        std::vector<std::uint32_t> codecs;
        const std::vector<StreamBlock> blocks = decodeTrack(track, Decoder::Program, codecs);
        const std::vector<std::int16_t> samples = streamSamples(blocks, streamDataStart(leadIn));
        std::vector<std::int16_t> expected;
        for (const StereoValue v : frames) {
            expected.push_back(widenValue(v.left));
            expected.push_back(widenValue(v.right));
        }
        // Each extra silent frame adds two zero samples.
        expected.resize(expected.size() + static_cast<std::size_t>(2 * c.extra), 0);
        EXPECT_EQ(samples.size(), expected.size());
        EXPECT_TRUE(samples == expected);
        // The player: the whole batches of the music, nothing after them.
        const std::vector<std::int16_t> played = playedSamples(blocks);
        // Example: 30000 frames make 7 batches of 4096, 28672 frames or 57344 samples; 2729 frames
        // plus one extra stay under a batch and play nothing.
        EXPECT_EQ(played.size(), static_cast<std::size_t>((c.frames + c.extra) / FramesPerBatch *
                                                          FramesPerBatch * 2));
        // played is never longer than expected here, so comparing it with expected's prefix is
        // enough.
        EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
    }
}

TEST(Quantise, NearestValueClampedAtTheTop) {
    struct Case {
        float sample;
        std::uint16_t value;
    };
    // One step of the 12-bit value is 16 / 32768: 8 / 32768 is half a step and rounds up to 2049,
    // 7 / 32768 stays at 2048, and 1.0 would be 4096, so it clamps to 4095.
    for (const Case c : {Case{0.0f, 2048}, Case{-1.0f, 0}, Case{1.0f, 4095}, Case{2.0f, 4095},
                         Case{-3.0f, 0}, Case{8.0f / 32768, 2049}, Case{7.0f / 32768, 2048},
                         Case{-9.0f / 32768, 2047}, Case{32752.0f / 32768, 4095}}) {
        EXPECT_EQ(quantiseSample(c.sample), c.value) << c.sample;
    }
    // Within 8 of the input below the clamped top.
    for (std::int32_t s = -32768; s < 32752; s += 7) {
        const std::int32_t back = widenValue(quantiseSample(static_cast<float>(s) / 32768));
        ASSERT_LE(std::abs(back - s), 8) << s;
    }
}

} // namespace
