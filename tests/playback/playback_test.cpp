// The whole player, run as a user runs it, playing into ALSA's capture
// configuration: what the device would have played lands in a file.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/run_program.h"
#include "tests/support/stream_model.h"
#include "tests/support/test_bundle.h"
#include "zelvor_version.h"

namespace {

// Standard output is compared byte for byte, so every space in these lines counts, trailing ones
// included; ZELVOR_VERSION is joined in at compile time as string literals.
const std::string Banner = "========================= \n"
                           "The Zelvor Soundtrack player              "
                           "ZelvorTrack " ZELVOR_VERSION " for Linux, by its developers\n"
                           "=========================              \n";
// Every run in this file asks for track "0", so each expected output starts with this banner, this
// title line and a blank line.
const std::string PlayingFirst = Banner + "Playing: Abbey (Cloister)\n\n";
// placeTrack puts the track here, and blockStart counts from the same value, so the two stay in
// step only while both use this constant.
constexpr std::uint32_t FirstTrackOffset = 0x20;

// "%6d/%6d" is always 13 characters for counts of up to six digits, so the 13 backspaces wipe
// exactly the field printed before. For example, progress(3, 60) is 13 backspaces and then "
// 3/    60".
std::string progress(int index, int count) {
    char text[64];
    std::snprintf(text, sizeof text, "\b\b\b\b\b\b\b\b\b\b\b\b\b%6d/%6d", index, count);
    return text;
}

// Yields count + 1 fields, from 0 up to and including count: for 3 blocks that is 0/3, 1/3, 2/3
// and 3/3.
std::string progressOfWholeTrack(int count) {
    std::string text;
    for (int i = 0; i <= count; ++i) {
        text += progress(i, count);
    }
    return text;
}

// One run of the player together with the samples its capture file held afterwards.
struct Played {
    ProgramRun run;
    Samples captured;
};

class Playback : public testing::Test {
  protected:
    // A fresh directory per test, so that bundles and captures of different tests never share a
    // path.
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
        capture = directory + "/played.raw";
    }

    // Removes the old capture before the run, so that a case that plays nothing cannot pass on
    // samples left by the case before it. The 60 is the run's time limit in seconds.
    Played play(const std::vector<TestBlock>& blocks, const char* number = "0") {
        Bytes image;
        placeTrack(image, FirstTrackOffset, blocks);
        writeFile(bundle, image);
        std::remove(capture.c_str());
        Played played;
        played.run = runProgram(
            ZELVOR_PLAYER, {bundle, number},
            {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
        played.captured = samplesFromBytes(readFile(capture));
        return played;
    }

    std::string directory;
    std::string bundle;
    std::string capture;
};

// Joins the batches in order into one sample sequence, which is the form the capture file is
// compared in.
Samples concatenated(const std::vector<Samples>& batches) {
    Samples all;
    for (const Samples& batch : batches) {
        all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
}

TEST_F(Playback, PlaysExactlyTheStreamsSamples) {
    // Delivered bytes of the three decoded example blocks (four literals and
    // the end marker) for codecs 10, 11 and 12.
    const Bytes fourLiterals{0x2F, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x00, 0x00, 0x00};
    // What the same nine encoded bytes must come out as under each codec; the three results
    // differ, so a block decoded with the wrong codec fails the comparison.
    const Bytes decoded10{0xA0, 0x10, 0xFA, 0xAA};
    const Bytes decoded11{0x05, 0xA0, 0xEA, 0x01};
    const Bytes decoded12{0xAA, 0xA0, 0x00, 0x1E};

    struct Case {
        const char* name;
        std::vector<TestBlock> blocks;
        std::vector<Bytes> delivered;
        std::size_t tag;
    };
    std::vector<Case> cases;
    {
        Bytes first = patterned(8192, 1);
        putTag(first, 0);
        // Fifteen bytes written from offset 8, after the tag put at 0, so the first samples the
        // player reads are these values.
        const Bytes triples{0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x08,
                            0x00, 0x00, 0x80, 0x00, 0x12, 0x34, 0x56};
        std::copy(triples.begin(), triples.end(), first.begin() + 8);
        const Bytes second = patterned(8192, 2);
        cases.push_back({"triple examples at the start, tag at 0",
                         {{first, 0}, {second, 0}, {second, 0}},
                         {first, second, second},
                         0});
    }
    {
        Bytes first = patterned(8192, 3);
        putTag(first, 300);
        putTag(first, 600);
        const Bytes next = patterned(8192, 4);
        // With two tags in one block, only the one at 300 decides where the stream starts.
        cases.push_back({"two tags: the first counts",
                         {{first, 0}, {next, 0}, {next, 0}},
                         {first, next, next},
                         300});
    }
    {
        Bytes first = patterned(8192, 5);
        // 8188 leaves exactly four bytes to the end of an 8192-byte block, the length of "DATA".
        putTag(first, 8188);
        const Bytes next = patterned(8192, 6);
        cases.push_back(
            {"tag at 8188", {{first, 0}, {next, 0}, {next, 0}}, {first, next, next}, 8188});
    }
    {
        Bytes first = patterned(5000, 7);
        putTag(first, 40);
        const Bytes next = patterned(8192, 8);
        const Bytes last = patterned(3000, 9);
        // Blocks of 5000 and 3000 bytes, so the player must not assume that every block is 8192
        // bytes long.
        cases.push_back({"short first and last blocks",
                         {{first, 0}, {next, 0}, {next, 0}, {last, 0}},
                         {first, next, next, last},
                         40});
    }
    {
        Bytes first = patterned(8192, 10);
        putTag(first, 8);
        const Bytes next = patterned(8192, 11);
        // The second field of each block is its codec: 0 for stored bytes, 10 to 12 for encoded
        // ones, interleaved here with stored blocks.
        cases.push_back({"decoded blocks of every codec mixed in",
                         {{first, 0},
                          {fourLiterals, 10},
                          {next, 0},
                          {fourLiterals, 11},
                          {fourLiterals, 12},
                          {next, 0}},
                         {first, decoded10, next, decoded11, decoded12, next},
                         8});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = play(c.blocks);
        const Samples expected = concatenated(wholeBatches(streamSamples(c.delivered, c.tag)));
        EXPECT_EQ(played.run.status, 0);
        EXPECT_EQ(played.run.out,
                  PlayingFirst + progressOfWholeTrack(static_cast<int>(c.blocks.size())) + "\n");
        // The sizes are checked first, so that a length mismatch ends the case before the
        // element-by-element comparison.
        ASSERT_EQ(played.captured.size(), expected.size());
        EXPECT_TRUE(played.captured == expected);
        // The partial batch at the end is never played.
        EXPECT_LT(played.captured.size(), streamSamples(c.delivered, c.tag).size());
    }
}

TEST_F(Playback, TracksThatCannotPlayEndWithStatusOne) {
    Bytes noTag = patterned(8192, 12);
    // Only the first two letters of the tag, in the block's last two bytes, so the player cannot
    // count a tag that would run past the block.
    noTag[8190] = 0x44;
    noTag[8191] = 0x41;
    const struct {
        const char* name;
        std::vector<TestBlock> blocks;
        std::string after;
    } cases[] = {
        {"no blocks", {}, progress(0, 0)},
        {"DA at 8190 and no tag",
         {{noTag, 0}, {noTag, 0}, {noTag, 0}},
         progress(0, 3) + "No DATA chunk found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played played = play(c.blocks);
        EXPECT_EQ(played.run.status, 1);
        // With no blocks, only "0/0" is printed and no line feed follows; with no tag, the error
        // follows the first progress field directly.
        EXPECT_EQ(played.run.out, PlayingFirst + c.after);
        EXPECT_TRUE(played.captured.empty());
    }
}

TEST_F(Playback, NoAudioDeviceIsReported) {
    Bytes first = patterned(8192, 13);
    putTag(first, 0);
    Bytes image;
    placeTrack(image, FirstTrackOffset, {{first, 0}, {first, 0}});
    writeFile(bundle, image);
    const ProgramRun run =
        runProgram(ZELVOR_PLAYER, {bundle, "0"}, {{"ALSA_CONFIG_PATH=" ZELVOR_NO_DEVICE_CONF}, 60});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, PlayingFirst + progress(0, 2) + "Can't init audio system...\n");
}

// Where block i of a track laid out by placeTrack begins in the image.
std::size_t blockStart(const std::vector<TestBlock>& blocks, std::size_t i) {
    // 16 bytes, then 16 per block, before the stored bytes begin. For 5 blocks, block 3 starts at
    // 32 + 16 + 80 = 128, plus three blocks of 8192 bytes, which is 24704.
    std::size_t at = FirstTrackOffset + 16 + 16 * blocks.size();
    for (std::size_t b = 0; b < i; ++b) {
        at += blocks[b].stored.size();
    }
    return at;
}

std::string bundleEnds(int block, int count) {
    // Starts with a line feed, because the progress line before it is left unterminated.
    return "\nThe bundle ends inside block " + std::to_string(block) + " of " +
           std::to_string(count) + "...\n";
}

TEST_F(Playback, ABundleCutShortPlaysTheBlocksBeforeTheCutAndEndsWithStatusOne) {
    Bytes first = patterned(8192, 14);
    putTag(first, 0);
    const Bytes next = patterned(8192, 15);
    // Four literals and the end marker, for codec 10.
    const Bytes encoded{0x2F, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x00, 0x00, 0x00};
    const std::vector<TestBlock> raw{{first, 0}, {next, 0}, {next, 0}, {next, 0}, {next, 0}};
    const std::vector<TestBlock> mixed{{first, 0}, {next, 0}, {next, 0}, {encoded, 10}, {next, 0}};
    const struct {
        const char* name;
        std::vector<TestBlock> blocks;
        std::size_t cutBlock;
        std::size_t bytesLeft; // of the cut block
    } cases[] = {
        {"inside a later block", raw, 3, 100},
        {"later blocks wholly past the end", raw, 3, 0},
        {"inside an encoded block", mixed, 3, 4},
        {"inside the last block", raw, 4, 8191},
        {"inside the first block, tag and all", raw, 0, 4000},
        {"the first block wholly past the end", raw, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image;
        placeTrack(image, FirstTrackOffset, c.blocks);
        // A bytesLeft of 0 cuts exactly at the start of the block; 8191 leaves the last block one
        // byte short.
        image.resize(blockStart(c.blocks, c.cutBlock) + c.bytesLeft);
        writeFile(bundle, image);
        std::remove(capture.c_str());
        const ProgramRun run = runProgram(
            ZELVOR_PLAYER, {bundle, "0"},
            {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
        const auto count = static_cast<int>(c.blocks.size());
        const auto cut = static_cast<int>(c.cutBlock);
        std::string shown;
        // Progress is shown up to and including the cut block's number, because the player
        // announces a block before it finds the block incomplete.
        for (int i = 0; i <= cut; ++i) {
            shown += progress(i, count);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, PlayingFirst + shown + bundleEnds(cut, count));
        EXPECT_EQ(run.err, "");
        // Exactly the whole batches of the blocks before the cut: nothing of
        // the cut block, whose missing bytes would read as zeros (-32768).
        std::vector<Bytes> delivered;
        for (std::size_t b = 0; b < c.cutBlock; ++b) {
            delivered.push_back(c.blocks[b].stored); // raw, all of them
        }
        const Samples captured = samplesFromBytes(readFile(capture));
        const Samples expected =
            delivered.empty() ? Samples{} : concatenated(wholeBatches(streamSamples(delivered, 0)));
        ASSERT_EQ(captured.size(), expected.size());
        EXPECT_TRUE(captured == expected);
    }
}

TEST_F(Playback, ABundleThatIsNoRegularFileIsNotFoundAtOnce) {
    const std::string fifo = directory + "/fifo.bun";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    // Nobody ever writes to the FIFO: an open that waits for a writer hangs
    // until the timeout kills the player.
    const ProgramRun run =
        runProgram(ZELVOR_PLAYER, {fifo, "0"}, {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF}, 5});
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, PlayingFirst + fifo + ": not a file, folder, image or CD drive\n");
    EXPECT_LT(took, 2.0);
}

// The file cut while the paced player plays it in real time: it plays up to
// the block where the file now ends and stops there, without a thump of
// zeros from the missing bytes.
TEST_F(Playback, ABundleCutWhilePlayingStopsAtTheCut) {
    Bytes first = patterned(8192, 16);
    putTag(first, 0);
    // About 5.5 s of sound; the ring takes the first 3.7 s (30 blocks) at
    // once, so the decoding after that is paced by playback.
    std::vector<TestBlock> blocks(44, TestBlock{patterned(8192, 17), 0});
    blocks[0].stored = first;
    Bytes image;
    placeTrack(image, FirstTrackOffset, blocks);
    writeFile(bundle, image);

    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        setenv("ZELVOR_PACED_CAPTURE", capture.c_str(), 1);
        execl(ZELVOR_PACED_PLAYER, ZELVOR_PACED_PLAYER, bundle.c_str(), "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    // Non-blocking, so readOut returns once the pipe is empty instead of waiting on a player that
    // is still running.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    std::string out;
    const auto readOut = [&out, &output] {
        char bytes[4096];
        // Reads until read returns 0 at end of file or -1 when nothing is waiting.
        for (ssize_t got; (got = read(output[0], bytes, sizeof bytes)) > 0;) {
            out.append(bytes, static_cast<std::size_t>(got));
        }
    };
    // Standard output is a pipe, so the progress comes in buffered lumps;
    // the capture shows how far playback has got instead.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    struct stat status {};
    // Waits until at least two lumps of 16384 bytes have been captured, that is until playback is
    // under way, giving up after 10 s.
    while ((stat(capture.c_str(), &status) != 0 || status.st_size < 2 * 16384) && elapsed() < 10) {
        usleep(10000);
    }
    ASSERT_GE(status.st_size, 2 * 16384) << "nothing played";
    // Some 0.5 s of playback after the block being decoded now.
    const std::size_t cutBlock = 38;
    // The cut falls 5000 bytes into block 38, while earlier blocks are still being decoded at the
    // pace of playback.
    ASSERT_EQ(truncate(bundle.c_str(), static_cast<off_t>(blockStart(blocks, cutBlock) + 5000)), 0);

    int waitStatus = 0;
    // Draining the pipe while waiting keeps the player from blocking on a full pipe and never
    // exiting.
    while (waitpid(child, &waitStatus, WNOHANG) == 0 && elapsed() < 20) {
        readOut();
        usleep(10000);
    }
    // Killed and reaped, so that a hung player does not outlive the test.
    if (elapsed() >= 20) {
        kill(child, SIGKILL);
        waitpid(child, &waitStatus, 0);
        FAIL() << "the player did not end";
    }
    readOut();
    close(output[0]);
    ASSERT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 1);
    const std::string end = progress(static_cast<int>(cutBlock), static_cast<int>(blocks.size())) +
                            bundleEnds(static_cast<int>(cutBlock), static_cast<int>(blocks.size()));
    EXPECT_TRUE(out.ends_with(end)) << out.substr(out.size() > 80 ? out.size() - 80 : 0);

    const Samples captured = samplesFromBytes(readFile(capture));
    std::vector<Bytes> delivered;
    for (std::size_t b = 0; b < cutBlock; ++b) {
        delivered.push_back(blocks[b].stored);
    }
    const Samples expected = concatenated(wholeBatches(streamSamples(delivered, 0)));
    std::size_t longestRun = 0;
    // Counts the longest unbroken run of -32768 samples; a run of 16 or more would be zeros read
    // from the missing bytes.
    for (std::size_t i = 0, run = 0; i < captured.size(); ++i) {
        run = captured[i] == -32768 ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_LT(longestRun, 16u) << "a run of full-scale samples";
    // Only the whole batches of blocks 0 to 37 may be played, so the match must be exact.
    ASSERT_EQ(captured.size(), expected.size());
    EXPECT_TRUE(captured == expected);
}

} // namespace
