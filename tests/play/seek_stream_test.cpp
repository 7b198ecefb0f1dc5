// Moving a begun stream to any frame gives exactly the samples that
// streaming the track from its start gives from that frame on, wherever the
// frame falls: in the first block, on a triple that straddles two blocks,
// after a short block (which leaves its predecessor's bytes behind it), past
// the end.
#include <gtest/gtest.h>

#include <filesystem>

#include "stream/stream_reader.h"
#include "tests/export/export_support.h"
#include "tests/support/test_reader.h"
#include "tests/support/test_survey.h"
#include "tools/common/track_survey.h"

namespace {

Samples streamFromHere() {
    Samples samples;
    for (;;) {
        const std::int32_t count = fillBatch(TestReader);
        samples.insert(samples.end(), TestReader.SampleBuffer.begin(),
                       TestReader.SampleBuffer.begin() + count);
        if (count < SampleBatchSize) {
            return samples;
        }
    }
}

class SeekStream : public testing::Test {
  protected:
    void SetUp() override { directory = makeTempDir(); }
    void TearDown() override {
        closeBundle(TestBundle);
        std::filesystem::remove_all(directory);
    }
    std::string directory;
};

TEST_F(SeekStream, LandsOnTheSamplesStreamingGivesThere) {
    // Row 1: raw blocks whose tag lies at 8188, so that the samples begin at
    // byte 0 of block 1, with a short block in the middle and at the end.
    std::vector<TestBlock> raw;
    for (std::uint32_t i = 0; i < 7; ++i) {
        raw.push_back({patterned(i == 3 ? 5000 : i == 6 ? 3001 : 8192, 40 + i), 0});
    }
    putTag(raw[0].stored, 8188);
    // Row 2: the same with the tag early, so that block 0 holds samples too.
    std::vector<TestBlock> early = raw;
    early[0].stored = patterned(8192, 77);
    putTag(early[0].stored, 100);
    const std::string bundle = directory + "/zelvormusic.bun";
    writeRows(bundle, {{0, encodedPiece(5, 6.0)}, {1, trackBytes(raw)}, {2, trackBytes(early)}});

    std::string error;
    ASSERT_TRUE(openBundle(TestBundle, bundle, error)) << error;
    for (const std::int32_t row : {0, 1, 2}) {
        SCOPED_TRACE("row " + std::to_string(row));
        ASSERT_EQ(openRow(TestReader, TestBundle, row).state, RowState::Ready);
        const Samples whole = streamFromHere();
        const std::int64_t frames = static_cast<std::int64_t>(whole.size() / 2);
        ASSERT_GT(frames, 8192);
        // Block boundaries fall every 8192 / 3 frames or so; the frames
        // around the first few and the last, and the very end.
        for (const std::int64_t frame :
             {std::int64_t{0}, std::int64_t{1}, std::int64_t{2700}, std::int64_t{2730},
              std::int64_t{2731}, std::int64_t{2732}, std::int64_t{5461}, std::int64_t{5462},
              std::int64_t{8192}, std::int64_t{8193}, std::int64_t{9000}, frames - 4097, frames - 1,
              frames, frames + 10}) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_EQ(openRow(TestReader, TestBundle, row).state, RowState::Ready);
            seekStream(TestReader, frame);
            const Samples rest = streamFromHere();
            const std::size_t from = static_cast<std::size_t>(std::min(frame, frames)) * 2;
            ASSERT_EQ(rest.size(), whole.size() - from);
            EXPECT_TRUE(std::equal(rest.begin(), rest.end(),
                                   whole.begin() + static_cast<std::ptrdiff_t>(from)));
        }
    }
}

} // namespace

namespace {

// A first block shorter than 8192 bytes is followed by zeros, as in a fresh
// run, whatever track was streamed before it in the same process.
TEST_F(SeekStream, AShortFirstBlockIsFollowedByZerosWhateverCameBefore) {
    std::vector<TestBlock> shortFirst = {{patterned(5000, 3), 0}, {patterned(8192, 4), 0}};
    putTag(shortFirst[0].stored, 10);
    const std::string bundle = directory + "/zelvormusic.bun";
    writeRows(bundle, {{0, encodedPiece(5, 1.0)},
                       {1, trackBytes(shortFirst)},
                       {2, trackBytes({{patterned(8192, 9), 0}, {patterned(8192, 8), 0}})}});
    std::string error;
    ASSERT_TRUE(openBundle(TestBundle, bundle, error)) << error;
    std::vector<Samples> streamed;
    for (const std::int32_t before : {0, 2}) {
        ASSERT_EQ(openRow(TestReader, TestBundle, before).state,
                  before == 2 ? RowState::NoDataTag : RowState::Ready);
        if (before == 0) {
            streamFromHere();
        }
        ASSERT_EQ(openRow(TestReader, TestBundle, 1).state, RowState::Ready);
        streamed.push_back(streamFromHere());
    }
    ASSERT_EQ(streamed[0].size(), streamed[1].size());
    EXPECT_TRUE(streamed[0] == streamed[1]);
    // Bytes 5000 to 8191 of the first block are zeros: samples of -32768.
    const std::size_t zeroFrom = 2 * ((5000 - 18) / 3 + 1);
    EXPECT_EQ(streamed[0][zeroFrom], -32768);
    EXPECT_EQ(streamed[0][zeroFrom + 1], -32768);
}

} // namespace
