/*
 * Checks how a track is opened from a bundle file. Each test writes an image into a temporary
 * folder with 0x20 filler bytes before the track header, opens it at offset 0x20, and compares the
 * table held in TestReader.track and what was printed. Opens that should succeed run in this
 * process with stdout captured. Opens that should fail run through openInChild, because openTrack
 * ends the process, and their output and exit status are compared instead. loadTrack is also
 * called directly on an open FILE, to see the outcome it returns without printing anything.
 */
#include "bundle/track.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/bundle_source.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bundle.h"
#include "tests/support/test_reader.h"

namespace {

// Holds the child's printed text and exit code; status stays -1 when the child did not exit
// normally, such as when the alarm signal ends it.
struct OpenOutcome {
    std::string out;
    int status = -1;
};

// openTrack ends the process on failure, so each failing case runs it in a
// child and collects what it printed and its exit status.
OpenOutcome openInChild(const std::string& path, std::uint32_t streamOffset) {
    int output[2];
    EXPECT_EQ(pipe(output), 0);
    // Flushing before fork keeps anything still buffered from being written twice, once by each
    // process.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // The child's stdout goes into the pipe; the read end is not needed in the child.
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        // An open that blocks fails the case instead of hanging the test.
        alarm(5);
        openTrack(TestReader.track, path.c_str(), streamOffset);
        // This marker is printed only when openTrack returns, so the parent can tell a successful
        // open from its output and status 0. _exit skips atexit handlers and static destructors,
        // so the child does not run the test framework's teardown.
        std::printf("[opened %d blocks]", TestReader.track.blocks.count);
        std::fflush(stdout);
        _exit(0);
    }
    // The parent must close its write end, or read would never see end-of-file while its own copy
    // stayed open.
    close(output[1]);
    OpenOutcome outcome;
    char chunk[4096];
    for (ssize_t got; (got = read(output[0], chunk, sizeof chunk)) > 0;) {
        outcome.out.append(chunk, static_cast<std::size_t>(got));
    }
    close(output[0]);
    int status = 0;
    // Waiting reaps the child so it does not linger, and yields its status.
    waitpid(child, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class OpenTrack : public testing::Test {
  protected:
    void SetUp() override { bundle = makeTempDir() + "/zelvormusic.bun"; }

    // A track at offset 0x20 whose table holds the given raw entries.
    void writeTable(const std::vector<Bytes>& entries, std::uint32_t declaredCount) {
        // The 0xEE filler means a reader that ignored the offset would not find the magic.
        // declaredCount may be larger than the number of entries written, which gives a table cut
        // short.
        Bytes image(0x20, 0xEE);
        const Bytes header = trackHeader(declaredCount, 0x77);
        image.insert(image.end(), header.begin(), header.end());
        for (const Bytes& entry : entries) {
            image.insert(image.end(), entry.begin(), entry.end());
        }
        writeFile(bundle, image);
    }

    void openHere() {
        testing::internal::CaptureStdout();
        openTrack(TestReader.track, bundle.c_str(), 0x20);
        printed = testing::internal::GetCapturedStdout();
    }

    std::string bundle;
    std::string printed;
};

TEST_F(OpenTrack, LoadsBigEndianEntriesAsAbsoluteOffsets) {
    // Entry offsets count from the track: 0x10 plus 0x20 gives 0x30, the first byte past the
    // 16-byte header.
    writeTable({tableEntry(0x10, 0x01020304, 10), tableEntry(0x0A0B0C0D, 8192, 0),
                tableEntry(0xFFFFFFF0, 0xFFFFFFFF, 12)},
               3);
    openHere();
    EXPECT_EQ(printed, "");
    ASSERT_EQ(TestReader.track.blocks.count, 3);
    EXPECT_EQ(TestReader.track.blocks.nextIndex, 0);
    EXPECT_EQ(TestReader.track.blocks.absoluteOffset[0], 0x20 + 0x10); // right after the header
    EXPECT_EQ(TestReader.track.blocks.storedSize[0], 0x01020304);
    EXPECT_EQ(TestReader.track.blocks.codec[0], 10);
    EXPECT_EQ(TestReader.track.blocks.absoluteOffset[1], 0x20 + 0x0A0B0C0D);
    EXPECT_EQ(TestReader.track.blocks.codec[1], 0);
    // Fields at or above 2^31: the offset sum must not wrap, the size reads negative.
    EXPECT_EQ(TestReader.track.blocks.absoluteOffset[2], std::int64_t{0x20} + 0xFFFFFFF0);
    EXPECT_EQ(TestReader.track.blocks.storedSize[2], -1);
    EXPECT_EQ(TestReader.track.blocks.codec[2], 12);
}

TEST_F(OpenTrack, TrackWithoutBlocksOpens) {
    writeTable({}, 0);
    openHere();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(TestReader.track.blocks.count, 0);
    EXPECT_EQ(TestReader.track.blocks.nextIndex, 0);
}

TEST_F(OpenTrack, UnknownCodecIsDroppedAndReadingGoesOn) {
    writeTable({tableEntry(0x100, 1, 0), tableEntry(0x200, 2, 7), tableEntry(0x300, 3, 11),
                tableEntry(0x400, 4, 0x80000001)},
               4);
    openHere();
    // Unknown codecs are printed as signed numbers, so 0x80000001 shows as -2147483647. With the
    // codec 7 and 0x80000001 entries left out, four entries give a count of 2.
    EXPECT_EQ(printed, "Out of type range: 7!\nOut of type range: -2147483647!\n");
    ASSERT_EQ(TestReader.track.blocks.count, 2);
    EXPECT_EQ(TestReader.track.blocks.storedSize[0], 1);
    EXPECT_EQ(TestReader.track.blocks.storedSize[1], 3); // took the place of the dropped entry
    EXPECT_EQ(TestReader.track.blocks.codec[1], 11);
}

// The tools' load: the same table, nothing printed, the drops and the magic
// returned; a drop before the table is cut short still counts.
TEST_F(OpenTrack, QuietLoadReturnsWhatItFound) {
    const struct {
        const char* name;
        std::uint32_t declared;
        TrackLoad outcome;
        std::int32_t blocks;
    } cases[] = {{"whole", 4, TrackLoad::Loaded, 2}, {"cut", 5, TrackLoad::TableCut, 2}};
    for (const auto& c : cases) {
        writeTable({tableEntry(0x100, 1, 0), tableEntry(0x200, 2, 7), tableEntry(0x300, 3, 11),
                    tableEntry(0x400, 4, 0x80000001)},
                   c.declared);
        std::FILE* const file = std::fopen(bundle.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        testing::internal::CaptureStdout();
        const TrackOpening opening = loadTrack(TestReader.track, fileByteSource(file, -1), 0x20);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(opening.outcome, c.outcome) << c.name;
        EXPECT_EQ(opening.magic, 0x504D4F43u) << c.name; // "COMP" read little-endian
        EXPECT_EQ(opening.droppedEntries, 2) << c.name;
        // Of the two dropped codecs, the one reported is 0x80000001, the later entry, read as
        // signed.
        EXPECT_EQ(opening.droppedCodec, -2147483647) << c.name;
        EXPECT_EQ(TestReader.track.blocks.count, c.blocks) << c.name;
        // The loaded track keeps the FILE it was given as its source context.
        EXPECT_EQ(TestReader.track.source.context, file) << c.name;
        std::fclose(file);
        // Clearing the source drops the pointer to the closed file before the next case and the
        // teardown.
        TestReader.track.source = {};
    }
}

// The limit written out: a constant changed by mistake must not move the
// test along with it.
TEST_F(OpenTrack, ExactlyTheBlockLimitLoads) {
    constexpr std::uint32_t Limit = 4096;
    writeTable(std::vector<Bytes>(Limit, tableEntry(0x10, 8192, 10)), Limit);
    openHere();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(TestReader.track.blocks.count, Limit);
}

TEST_F(OpenTrack, OneEntryPastTheLimitEndsTheRunWhateverItsCodec) {
    // Codec 7 would be dropped if the table were shorter, yet here it also ends the run, so the
    // slot limit is checked before the codec.
    for (const std::uint32_t lastCodec : {10u, 7u}) {
        std::vector<Bytes> entries(MaxBlocks, tableEntry(0x10, 8192, 0));
        entries.push_back(tableEntry(0x10, 8192, lastCodec));
        writeTable(entries, MaxBlocks + 1);
        const OpenOutcome outcome = openInChild(bundle, 0x20);
        EXPECT_EQ(outcome.out, "Out of block slots!\n") << "codec " << lastCodec;
        EXPECT_EQ(outcome.status, 1);
    }
}

TEST_F(OpenTrack, FailuresPrintTheirMessageAndEndWithStatusOne) {
    const std::string youMust =
        "You must point at X:\\zelvor\\zelvormusic.bun, where X is your CDROM drive!\n";
    // The magic is printed in hex as a little-endian word, in lowercase and without leading zeros:
    // R I F F gives 46464952 and a lone 1 gives 1. Four bytes are enough to reject a wrong magic.
    // A correct magic with nothing after it, or fewer than four bytes, is reported as a cut header
    // instead.
    const struct {
        const char* name;
        Bytes image; // what lies at offset 0x20
        std::string expected;
    } cases[] = {
        {"wrong magic",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Magic: 46464952!\n" + youMust},
        {"magic without leading zeros",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Magic: 1!\n" + youMust},
        {"wrong magic in a short file", {'c', 'o', 'm', 'p', 0}, "Magic: 706d6f63!\n" + youMust},
        // Four bytes are enough to tell the magic wrong, three are not.
        {"wrong magic ending the file", {'c', 'o', 'm', 'p'}, "Magic: 706d6f63!\n" + youMust},
        {"the magic ending the file", {'C', 'O', 'M', 'P'}, "@: track header cut short!\n"},
        {"three bytes of a wrong magic", {'c', 'o', 'm'}, "@: track header cut short!\n"},
        {"cut inside the header",
         {'C', 'O', 'M', 'P', 0, 0, 0, 1, 0},
         "@: track header cut short!\n"},
        {"cut inside the magic", {'C', 'O'}, "@: track header cut short!\n"},
        {"nothing at the offset", {}, "@: track header cut short!\n"},
        {"cut inside the table",
         [] {
             // The header declares two entries; one whole entry follows and then 9 bytes of the
             // second.
             Bytes b{'C', 'O', 'M', 'P', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
             const Bytes entry = tableEntry(0x30, 10, 0);
             b.insert(b.end(), entry.begin(), entry.end());
             b.insert(b.end(), entry.begin(), entry.begin() + 9);
             return b;
         }(),
         "@: block table cut short!\n"},
    };
    for (const auto& c : cases) {
        // 32 zero bytes put the case's image at offset 0x20.
        Bytes image(0x20, 0);
        image.insert(image.end(), c.image.begin(), c.image.end());
        writeFile(bundle, image);
        std::string expected = c.expected;
        // The path changes from run to run, so '@' marks where it goes and the real path is put in
        // here.
        if (expected[0] == '@') {
            expected.replace(0, 1, bundle);
        }
        const OpenOutcome outcome = openInChild(bundle, 0x20);
        EXPECT_EQ(outcome.out, expected) << c.name;
        EXPECT_EQ(outcome.status, 1) << c.name;
    }
}

TEST_F(OpenTrack, MissingBundleIsNamed) {
    // A name in the temporary folder that is never created.
    const std::string missing = bundle + ".nowhere";
    const OpenOutcome outcome = openInChild(missing, 0x20);
    EXPECT_EQ(outcome.out, missing + " not found\n");
    EXPECT_EQ(outcome.status, 1);
}

TEST_F(OpenTrack, WhatIsNoRegularFileIsNotFoundWithoutWaiting) {
    writeTable({}, 0);
    const std::string directory = bundle.substr(0, bundle.rfind('/'));
    const std::string fifo = directory + "/fifo.bun";
    // The named pipe, the symbolic link to the bundle written above, and an empty folder all sit
    // next to the bundle.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = directory + "/link.bun";
    ASSERT_EQ(symlink(bundle.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir((directory + "/empty").c_str(), 0700), 0);
    const struct {
        const char* name;
        std::string path;
        const char* says; // after the path; nullptr where it opens
    } cases[] = {
        // Nobody writes to it: a plain open would wait for a writer for ever.
        {"FIFO", fifo, ": not a file, folder, image or CD drive\n"},
        {"folder without the bundle", directory + "/empty", ": no zelvormusic.bun there\n"},
        // The CD's folder, or a copy of it: the bundle is looked up in it.
        {"folder holding the bundle", directory, nullptr},
        {"character device", "/dev/zero", ": not a file, folder, image or CD drive\n"},
        {"symbolic link to the bundle", link, nullptr},
        {"nothing there", directory + "/gone.bun", " not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OpenOutcome outcome = openInChild(c.path, 0x20);
        if (c.says == nullptr) {
            // The child prints the marker only after openTrack returns; the empty table gives 0
            // blocks.
            EXPECT_EQ(outcome.out, "[opened 0 blocks]");
            EXPECT_EQ(outcome.status, 0);
        } else {
            // Each refusal prints the given path followed by the case's text.
            EXPECT_EQ(outcome.out, c.path + c.says);
            EXPECT_EQ(outcome.status, 1);
        }
    }
}

} // namespace
