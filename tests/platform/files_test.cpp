// The positioned read the block fetch uses, on real files.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t FileSize = 10000;

std::uint8_t patternAt(std::int64_t position) {
    return static_cast<std::uint8_t>(position * 7 + position / 251);
}

// A temporary file of FileSize pattern bytes, opened as the player opens the
// bundle, and removed at the end.
class PatternFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zelvor_files_testXXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path_ = name;
        std::vector<std::uint8_t> bytes(FileSize);
        for (std::int64_t i = 0; i < FileSize; ++i) {
            bytes[static_cast<std::size_t>(i)] = patternAt(i);
        }
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        file_ = openRegularFile(path_.c_str());
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        unlink(path_.c_str());
    }
    std::string path_;
    std::FILE* file_ = nullptr;
};

TEST_F(PatternFile, ReadsTheBytesAtThePositionAndStopsAtTheEnd) {
    struct Case {
        std::int64_t position;
        std::size_t size;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 100, 100},     {4096, 8192, 5904},       {9950, 100, 50},
        {FileSize, 10, 0}, {FileSize + 5000, 10, 0}, {123, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buffer(c.size + 1, 0xEE);
        const std::size_t got = readFileAt(file_, c.position, buffer.data(), c.size);
        EXPECT_EQ(got, c.expected) << "at " << c.position;
        for (std::size_t i = 0; i < got; ++i) {
            ASSERT_EQ(buffer[i], patternAt(c.position + static_cast<std::int64_t>(i)))
                << "at " << c.position << " + " << i;
        }
        // Nothing is written past what was read.
        for (std::size_t i = got; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "at " << c.position << " + " << i;
        }
    }
}

TEST_F(PatternFile, ReadsTheSameWhereverTheStreamStands) {
    // A stream moved by a seek and a buffered read elsewhere (a track header)
    // does not change what a positioned read finds.
    ASSERT_TRUE(seekFile(file_, 7000));
    std::uint8_t header[16];
    ASSERT_EQ(std::fread(header, 1, sizeof header, file_), sizeof header);
    std::uint8_t block[64];
    ASSERT_EQ(readFileAt(file_, 300, block, sizeof block), sizeof block);
    for (std::size_t i = 0; i < sizeof block; ++i) {
        ASSERT_EQ(block[i], patternAt(300 + static_cast<std::int64_t>(i)));
    }
}

TEST(LargeFile, ReadsPastFourGibibytes) {
    // A sparse file: the bytes at 4.5 GiB must come from there, not from an
    // offset cut to 32 bits.
    char name[] = "/tmp/zelvor_files_largeXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    constexpr std::int64_t Far = (std::int64_t{9} << 29) + 12345;
    const std::uint8_t marker[4] = {'F', 'A', 'R', '!'};
    const bool written = pwrite(fd, marker, sizeof marker, Far) == sizeof marker;
    close(fd);
    std::FILE* const file = written ? openRegularFile(name) : nullptr;
    std::uint8_t read[8] = {};
    const std::size_t got = file != nullptr ? readFileAt(file, Far, read, sizeof read) : 0;
    if (file != nullptr) {
        std::fclose(file);
    }
    unlink(name);
    ASSERT_TRUE(written) << "the file system takes no sparse file this large";
    ASSERT_EQ(got, sizeof marker);
    EXPECT_EQ(std::string(read, read + 4), "FAR!");
}

} // namespace
