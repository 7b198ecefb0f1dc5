// The decoder reads a bundle only through a byte source, and each reader
// keeps its own state: a bundle in memory streams exactly as the same bytes
// in a file, two readers streaming at once do not disturb each other, and a
// source that ends early ends the stream where a file cut as short would.
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "media/bundle_source.h"
#include "media/byte_source.h"
#include "stream/stream_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bundle.h"

namespace {

constexpr std::uint32_t TrackOffset = 0x40;

// Three raw blocks and a short fourth, the tag early in the first.
Bytes bundleImage(std::uint32_t seed) {
    std::vector<TestBlock> blocks;
    for (std::uint32_t i = 0; i < 4; ++i) {
        blocks.push_back({patterned(i == 3 ? 5000 : 8192, seed + i), 0});
    }
    putTag(blocks[0].stored, 12);
    Bytes image;
    placeTrack(image, TrackOffset, blocks);
    return image;
}

struct Streamed {
    TrackLoad load = TrackLoad::Loaded;
    StreamStart start = StreamStart::NoBlocks;
    std::vector<std::int16_t> samples;
    std::int32_t bundleEndBlock = -1;
};

// Streams reader's track to its end, a batch at a time.
void streamRest(StreamReader& reader, Streamed& streamed) {
    for (;;) {
        const std::int32_t count = fillBatch(reader);
        streamed.samples.insert(streamed.samples.end(), reader.SampleBuffer.begin(),
                                reader.SampleBuffer.begin() + count);
        if (count < SampleBatchSize) {
            break;
        }
    }
    streamed.bundleEndBlock = reader.bundleEndBlock;
}

Streamed streamFrom(const ByteSource& source) {
    const auto reader = std::make_unique<StreamReader>();
    Streamed streamed;
    streamed.load = loadTrack(reader->track, source, TrackOffset).outcome;
    if (streamed.load != TrackLoad::Loaded) {
        return streamed;
    }
    streamed.start = beginStream(*reader);
    if (streamed.start == StreamStart::Ready) {
        streamRest(*reader, streamed);
    }
    return streamed;
}

Streamed streamFromFile(const std::string& path) {
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) {
        return {};
    }
    const Streamed streamed = streamFrom(fileByteSource(file, -1));
    std::fclose(file);
    return streamed;
}

void expectSame(const Streamed& a, const Streamed& b) {
    EXPECT_EQ(a.load, b.load);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.bundleEndBlock, b.bundleEndBlock);
    EXPECT_TRUE(a.samples == b.samples)
        << a.samples.size() << " samples against " << b.samples.size();
}

TEST(ByteSource, MemoryStreamsAsTheFileWithTheSameBytesWhereverTheyEnd) {
    const Bytes image = bundleImage(5);
    const std::string path = makeTempDir() + "/zelvormusic.bun";
    // The whole image, and cut inside the header, the table, the first
    // block and the last one.
    const struct {
        const char* name;
        std::size_t length;
    } cases[] = {
        {"whole", image.size()},
        {"header cut", TrackOffset + 10},
        {"table cut", TrackOffset + 16 + 40},
        {"first block cut", TrackOffset + 16 + 64 + 100},
        {"last block cut", image.size() - 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.length));
        writeFile(path, bytes);
        const Streamed fromFile = streamFromFile(path);
        const Streamed fromMemory = streamFrom(memoryByteSource(bytes));
        expectSame(fromMemory, fromFile);
        if (c.length == image.size()) {
            EXPECT_EQ(fromMemory.start, StreamStart::Ready);
            EXPECT_GT(fromMemory.samples.size(), 2u * 8192u);
            EXPECT_EQ(fromMemory.bundleEndBlock, -1);
        }
    }
}

TEST(ByteSource, TwoReadersStreamingInTurnEachGetTheirOwnTrack) {
    const Bytes first = bundleImage(5);
    const Bytes second = bundleImage(40);
    const Streamed firstAlone = streamFrom(memoryByteSource(first));
    const Streamed secondAlone = streamFrom(memoryByteSource(second));
    ASSERT_FALSE(firstAlone.samples == secondAlone.samples);

    // A batch of one, then a batch of the other, to the end of both.
    const auto a = std::make_unique<StreamReader>();
    const auto b = std::make_unique<StreamReader>();
    ASSERT_EQ(loadTrack(a->track, memoryByteSource(first), TrackOffset).outcome, TrackLoad::Loaded);
    ASSERT_EQ(loadTrack(b->track, memoryByteSource(second), TrackOffset).outcome,
              TrackLoad::Loaded);
    ASSERT_EQ(beginStream(*a), StreamStart::Ready);
    ASSERT_EQ(beginStream(*b), StreamStart::Ready);
    Streamed fromA;
    Streamed fromB;
    bool aGoing = true;
    bool bGoing = true;
    while (aGoing || bGoing) {
        for (auto [reader, streamed, going] :
             {std::tuple{a.get(), &fromA, &aGoing}, std::tuple{b.get(), &fromB, &bGoing}}) {
            if (!*going) {
                continue;
            }
            const std::int32_t count = fillBatch(*reader);
            streamed->samples.insert(streamed->samples.end(), reader->SampleBuffer.begin(),
                                     reader->SampleBuffer.begin() + count);
            *going = count == SampleBatchSize;
        }
    }
    EXPECT_TRUE(fromA.samples == firstAlone.samples);
    EXPECT_TRUE(fromB.samples == secondAlone.samples);
}

} // namespace
