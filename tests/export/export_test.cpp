// zelvor-export list and export, run as a user runs them, against the samples
// the player submits for the same bundle.
#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sndfile.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/export/export_support.h"

namespace {

// Each test gets its own temporary folder, which holds the bundle and the output folder and is
// removed afterwards. Tests that loop over cases reuse the same bundle path, and writeRows
// rewrites it from scratch on each pass.
class Export : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
        output = directory + "/out";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // What the player submits for track 0, captured through ALSA's file plugin.
    Samples playFirstTrack() {
        const std::string capture = directory + "/played.raw";
        // Runs the player on track 0 with an ALSA configuration that writes the submitted samples
        // to the capture file. Reading that file back gives exactly what reached the audio device,
        // to be compared with the export.
        const ProgramRun run = runProgram(
            ZELVOR_PLAYER, {bundle, "0"},
            {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
        EXPECT_EQ(run.status, 0) << run.out;
        return samplesFromBytes(readFile(capture));
    }

    // The frame count that list shows for track 0.
    long long listedFrames() {
        const ProgramRun run = runExporter({"list", bundle});
        EXPECT_EQ(run.status, 0) << run.err;
        // Finds track 0's row by its leading newline, number and title. A missing row gives -1,
        // which can never equal a real frame count.
        const std::size_t line = run.out.find("\n 0  Abbey (Cloister)");
        if (line == std::string::npos) {
            return -1;
        }
        // Skips the newline and the 27-character number-and-title column. The first field read is
        // then the duration and the second the frame count, since >> skips any leading spaces.
        std::istringstream fields(run.out.substr(line + 1 + 27));
        std::string duration;
        long long frames = -1;
        fields >> duration >> frames;
        return frames;
    }

    // The WAV export of track 0: the player's whole batches first, then at
    // most the one partial batch it drops; list counts exactly its frames.
    AudioFile expectExportOfWhatPlayed(const Samples& played) {
        AudioFile exported = readAudio(output + "/01 Abbey (Cloister).wav");
        EXPECT_TRUE(exported.opened);
        // The export must start with every sample the player submitted. The check allows it to be
        // longer by less than 8192 samples, the one partial batch, but never shorter.
        EXPECT_GE(exported.samples.size(), played.size());
        // Guards the subtraction and the comparison: if the export were shorter, the unsigned
        // difference would wrap and std::equal would read past the end.
        if (exported.samples.size() >= played.size()) {
            EXPECT_LT(exported.samples.size() - played.size(), 8192u);
            EXPECT_TRUE(std::equal(played.begin(), played.end(), exported.samples.begin()));
        }
        // The samples are stereo and interleaved, so the frame count is half the sample count.
        EXPECT_EQ(listedFrames(), static_cast<long long>(exported.samples.size() / 2));
        return exported;
    }

    std::string directory;
    std::string bundle;
    std::string output;
};

TEST_F(Export, ExportedTrackIsWhatThePlayerSubmitsAndTheBatchItDrops) {
    // Used three times in the second case with a different second field each time. The expected
    // bytes for each use are listed in that case's delivered vector.
    const Bytes fourLiterals{0x2F, 0x00, 0x0A, 0x14, 0x1E, 0x28, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        std::vector<TestBlock> blocks;
        std::vector<Bytes> delivered; // empty: an encoded piece, no model
        // The tag offset in the first block is passed to streamSamples along with the delivered
        // blocks to build the expected stream.
        std::size_t tag = 0;
    };
    std::vector<Case> cases;
    {
        // Four full 8192-byte blocks and a 3000-byte last one, with the tag placed 4 bytes before
        // the end of the first block.
        Bytes first = patterned(8192, 1);
        putTag(first, 8188);
        const Bytes next = patterned(8192, 2);
        const Bytes last = patterned(3000, 3);
        cases.push_back({"tag at 8188, short last block",
                         {{first, 0}, {next, 0}, {next, 0}, {next, 0}, {last, 0}},
                         {first, next, next, next, last},
                         8188});
    }
    {
        Bytes first = patterned(5000, 4);
        putTag(first, 40);
        const Bytes next = patterned(8192, 5);
        cases.push_back({"decoded blocks of every codec between raw ones",
                         {{first, 0},
                          {fourLiterals, 10},
                          {next, 0},
                          {fourLiterals, 11},
                          {fourLiterals, 12},
                          {next, 0}},
                         {first,
                          {0xA0, 0x10, 0xFA, 0xAA},
                          next,
                          {0x05, 0xA0, 0xEA, 0x01},
                          {0xAA, 0xA0, 0x00, 0x1E},
                          next},
                         40});
    }
    {
        // One 8192-byte block is less than a whole batch, so the player submits nothing. The
        // export must still hold the partial batch.
        Bytes only = patterned(8192, 6);
        putTag(only, 0);
        cases.push_back(
            {"shorter than one batch: the player plays nothing", {{only, 0}}, {only}, 0});
    }
    cases.push_back({"encoded piece", {}, {}, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with no blocks uses the encoder's output for seed 7, four seconds long. It has no
        // model of the stream, only the comparison with what was played.
        const Bytes track = c.blocks.empty() ? encodedPiece(7, 4.0) : trackBytes(c.blocks);
        writeRows(bundle, {{0, track}});
        // Clears the previous case's export so that expectExportOfWhatPlayed cannot read a stale
        // file.
        std::filesystem::remove_all(output);

        // The player runs before the exporter on the same bundle, so both see identical bytes.
        const Samples played = playFirstTrack();
        const ProgramRun run = runExporter({"export", bundle, "0", "-o", output, "-f", "wav"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, output + "/01 Abbey (Cloister).wav\n");
        // Standard error is a pipe here, not a terminal, so any output on it would be an error
        // message.
        EXPECT_EQ(run.err, ""); // no progress bar off a terminal
        const AudioFile exported = expectExportOfWhatPlayed(played);
        if (!c.delivered.empty()) {
            const Samples stream = streamSamples(c.delivered, c.tag);
            EXPECT_TRUE(exported.samples == stream);
            // Holds only where the model predicts more than the player submits. Each modelled case
            // ends with a partial batch, and in the one-block case played is empty.
            EXPECT_GT(exported.samples.size(), played.size()); // the dropped batch is kept
        }
    }
}

TEST_F(Export, ABundleThatEndsInsideTheTrackIsExportedAsFarAsThePlayerPlays) {
    const Bytes piece = encodedPiece(8, 4.0);
    // Only row 0 is written. The track's bytes end the bundle, so cutting bytes off the file's end
    // cuts the track.
    writeRows(bundle, {{0, piece}});
    // A third of the track's bytes missing: the cut lies inside a later block.
    const auto whole = std::filesystem::file_size(bundle);
    std::filesystem::resize_file(bundle, whole - piece.size() / 3);

    const std::string capture = directory + "/played.raw";
    const ProgramRun play = runProgram(
        ZELVOR_PLAYER, {bundle, "0"},
        {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture}, 60});
    // The player stops with status 1 but still submits the samples it decoded before the cut,
    // which the assertion just below requires.
    EXPECT_EQ(play.status, 1);
    EXPECT_NE(play.out.find("\nThe bundle ends inside block "), std::string::npos) << play.out;
    const Samples played = samplesFromBytes(readFile(capture));
    ASSERT_FALSE(played.empty());

    // Written as the player plays it, but not the whole track: a failure.
    const ProgramRun run = runExporter({"export", bundle, "0", "-o", output, "-f", "wav"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("track 0 damaged, written as the player plays it: "), std::string::npos)
        << run.err;
    expectExportOfWhatPlayed(played);

    // Cut inside the first block, nothing plays and nothing is exported.
    const std::size_t firstBlock = std::size_t{piece[16]} << 24 | std::size_t{piece[17]} << 16 |
                                   std::size_t{piece[18]} << 8 | std::size_t{piece[19]};
    // The size is measured from the uncut length. whole - piece.size() is where the track starts,
    // so the file now ends 10 bytes into the first block.
    std::filesystem::resize_file(bundle, whole - piece.size() + firstBlock + 10);
    // No -f is given here, so the default format is used. The expectation is that nothing is
    // written, whatever the format.
    const ProgramRun none = runExporter({"export", bundle, "0", "-o", output});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("track 0 not exported: cut short: the bundle ends inside the first "
                            "block"),
              std::string::npos)
        << none.err;
    const ProgramRun verified = runExporter({"verify", bundle, "0"});
    EXPECT_EQ(verified.status, 1);
    // The first block is cut short and every block after it lies past the
    // cut: one fault each.
    const std::size_t blocks = std::size_t{piece[4]} << 24 | std::size_t{piece[5]} << 16 |
                               std::size_t{piece[6]} << 8 | std::size_t{piece[7]};
    // Problem lines are indented six spaces under the track's line, and a summary line closes the
    // report.
    EXPECT_EQ(verified.out, " 0  Abbey (Cloister)       DAMAGED\n"
                            "      block 0 cut short: the bundle ends inside the block\n"
                            "      blocks 1-" +
                                std::to_string(blocks - 1) +
                                " missing: the bundle ends before them\n"
                                "1 checked, 1 damaged\n");
}

TEST_F(Export, FlacAndWavHoldTheSameSamples) {
    // Track 1's stream starts past its only block: a file with no samples.
    Bytes empty = patterned(8192, 10);
    putTag(empty, 8188);
    // Rows 0, 1 and 6 hold tracks. The first track argument is 5, and the expected file name 06
    // shows it maps to row 6.
    writeRows(
        bundle,
        {{0, encodedPiece(11, 3.0)}, {1, trackBytes({{empty, 0}})}, {6, encodedPiece(12, 5.0)}});
    for (const char* format : {"flac", "wav"}) {
        const ProgramRun run = runExporter({"export", bundle, "5", "0", "1", "-o", output,
                                            "--format", format, "--no-playlist", "-j", "1"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string ext = std::string(".") + format;
        EXPECT_EQ(run.out, output + "/06 Bazaar (Morning)" + ext + "\n" + output +
                               "/01 Abbey (Cloister)" + ext + "\n" + output + "/02 Abbey (Crypt)" +
                               ext + "\n");
    }
    // Both passes write into the same folder, so it ends up with each track once in each format.
    EXPECT_EQ(folderNames(output),
              (std::vector<std::string>{"01 Abbey (Cloister).flac", "01 Abbey (Cloister).wav",
                                        "02 Abbey (Crypt).flac", "02 Abbey (Crypt).wav",
                                        "06 Bazaar (Morning).flac", "06 Bazaar (Morning).wav"}));
    const struct {
        const char* title;
        double seconds; // at least
    } tracks[] = {
        {"/01 Abbey (Cloister)", 3.0}, {"/02 Abbey (Crypt)", 0.0}, {"/06 Bazaar (Morning)", 5.0}};
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.title);
        const AudioFile flac = readAudio(output + track.title + ".flac");
        const AudioFile wav = readAudio(output + track.title + ".wav");
        ASSERT_TRUE(flac.opened && wav.opened);
        // Both formats store 16-bit PCM, so their decoded samples can be compared value for value.
        EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        for (const AudioFile* file : {&flac, &wav}) {
            EXPECT_EQ(file->rate, 22050);
            EXPECT_EQ(file->channels, 2);
        }
        // Each track is at least as long as its synthesised piece: seconds × 22050 frames × 2
        // channels. For track 0 that is at least 132300 samples.
        EXPECT_GE(wav.samples.size(), static_cast<std::size_t>(track.seconds * 22050 * 2));
        if (track.seconds == 0.0) {
            EXPECT_TRUE(wav.samples.empty());
        }
        // FLAC is lossless, so both files must hold the same samples, and the empty track must be
        // empty in both.
        EXPECT_TRUE(flac.samples == wav.samples);
    }
}

TEST_F(Export, TracksThatCannotPlayAreReportedAndTheOthersWritten) {
    Bytes wrongMagic = encodedPiece(13, 3.0);
    // Changing the first byte of the track's header is what makes the exporter report a wrong
    // header for track 1.
    wrongMagic[0] = 'X';
    Bytes damaged = encodedPiece(14, 3.0);
    // Block 3's stored size cut to 20 bytes: its stream runs out.
    std::copy_n(Bytes{0, 0, 0, 20}.begin(), 4, damaged.begin() + 16 + 16 * 3 + 4);
    writeRows(bundle, {{0, encodedPiece(15, 3.0)}, {1, wrongMagic}, {2, damaged}});

    // One job: the lines in the order the tracks were given.
    const ProgramRun run =
        runExporter({"export", bundle, "1", "0", "3", "2", "0", "-o", output, "-j", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, output + "/01 Abbey (Cloister).flac\n" + output +
                           "/03 Abbey (Bells).flac\n" + output + "/Zelvor Soundtrack.m3u8\n");
    EXPECT_NE(run.err.find("track 1 not exported: wrong header"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("track 3 not exported: no track"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("track 2 damaged, written as the player plays it: block 3 damaged: "),
              std::string::npos)
        << run.err;
    // Nothing of the failed tracks, no temporary file left behind; the
    // playlist holds the tracks that were written.
    EXPECT_EQ(folderNames(output),
              (std::vector<std::string>{"01 Abbey (Cloister).flac", "03 Abbey (Bells).flac",
                                        "Zelvor Soundtrack.m3u8"}));
    const Bytes playlist = readFile(output + "/Zelvor Soundtrack.m3u8");
    // Each written track is three seconds long, which the #EXTINF durations show, in the order the
    // tracks were written.
    EXPECT_EQ(std::string(playlist.begin(), playlist.end()),
              "#EXTM3U\n#EXTINF:3,Zelvor - Abbey (Cloister)\n01 Abbey (Cloister).flac\n"
              "#EXTINF:3,Zelvor - Abbey (Bells)\n03 Abbey (Bells).flac\n");
}

TEST_F(Export, EveryDamageVerifyNamesIsNamedOnTheTracksLineAndFailsTheExport) {
    const Bytes piece = encodedPiece(19, 4.0);
    // Stores value big-endian, most significant byte first, in the four bytes starting at at.
    const auto setField = [](Bytes& track, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            track[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(value >> (24 - 8 * i));
        }
    };
    // In a track's bytes: entry n's stored size, and its codec after it.
    const auto storedSize = [](std::size_t block) { return 16 + 16 * block + 4; };
    const struct {
        const char* name;
        std::vector<std::size_t> unknownCodec; // entries given codec 7
        std::vector<std::size_t> storedCut;    // stored sizes cut to 20 bytes
        bool bundleCut;                        // the bundle ends a third before the track does
    } cases[] = {
        {"an entry of an unknown codec", {2}, {}, false},
        {"two entries of an unknown codec", {2, 5}, {}, false},
        {"a stored stream that runs out", {}, {3}, false},
        {"an unknown codec and a bundle that ends inside the track", {1}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from an unchanged copy of the encoded piece.
        Bytes track = piece;
        for (const std::size_t block : c.unknownCodec) {
            setField(track, storedSize(block) + 4, 7);
        }
        for (const std::size_t block : c.storedCut) {
            setField(track, storedSize(block), 20);
        }
        writeRows(bundle, {{0, track}});
        if (c.bundleCut) {
            // The cut is measured from the file size after writing, so a third of the track's
            // bytes go from its end.
            std::filesystem::resize_file(bundle,
                                         std::filesystem::file_size(bundle) - piece.size() / 3);
        }
        // What verify names, one problem to a line.
        const ProgramRun verified = runExporter({"verify", bundle, "0"});
        ASSERT_EQ(verified.status, 1);
        std::string problems;
        std::istringstream lines(verified.out);
        for (std::string line; std::getline(lines, line);) {
            // Only lines that start with six spaces are problem lines. They are joined with "; "
            // in verify's order, which is the form the export's error line is expected to use.
            if (line.compare(0, 6, "      ") == 0) {
                problems += (problems.empty() ? "" : "; ") + line.substr(6);
            }
        }
        ASSERT_FALSE(problems.empty()) << verified.out;
        if (!c.unknownCodec.empty()) {
            // The text "table entr" matches both "entry" and "entries", so the count is checked
            // whichever form verify uses.
            EXPECT_NE(problems.find(std::to_string(c.unknownCodec.size()) + " table entr"),
                      std::string::npos)
                << problems;
        }

        std::filesystem::remove_all(output);
        const ProgramRun run = runExporter({"export", bundle, "0", "-o", output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, output + "/01 Abbey (Cloister).flac\n");
        // The export must name exactly the problems verify named, in one line after the program's
        // name and the track number.
        EXPECT_EQ(run.err, "zelvor-export: track 0 damaged, written as the player plays it: " +
                               problems + "\n");

        // The album as one file says the same and fails the same; the album
        // is kept, the track in it as the player plays it, as the track's
        // own file is.
        std::filesystem::remove_all(output);
        // The album is written as one FLAC file with a cue sheet. Even with a damaged track it
        // must be kept and still decode.
        const ProgramRun single =
            runExporter({"export", bundle, "0", "-o", output, "--single-file"});
        EXPECT_EQ(single.status, 1);
        EXPECT_EQ(single.err, run.err);
        EXPECT_EQ(single.out,
                  output + "/Zelvor Soundtrack.flac\n" + output + "/Zelvor Soundtrack.cue\n");
        // flac -t decodes the whole file and reports errors, so a truncated or broken album would
        // fail here.
        EXPECT_EQ(
            runProgram("/usr/bin/flac", {"-t", "-s", output + "/Zelvor Soundtrack.flac"}).status,
            0);
    }
}

TEST_F(Export, ListShowsEachTracksLengthBlocksAndCodecsOrItsProblem) {
    Bytes first = patterned(8192, 16);
    putTag(first, 100);
    const Bytes next = patterned(8192, 17);
    // A one-block track whose fourth header byte is changed, so list reports the bytes it found
    // instead of the expected ones.
    Bytes wrongMagic = trackBytes({{first, 0}});
    wrongMagic[3] = 'Q';
    writeRows(bundle, {{0, trackBytes({{first, 0}, {next, 0}, {next, 0}})},
                       {1, wrongMagic},
                       {2, encodedPiece(18, 3.0)}});
    const ProgramRun run = runExporter({"list", bundle});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    // One line comes before the rows, then one line per catalogue row from 0 to 61, the range the
    // command-line test quotes. That makes 1 + 62 = 63 lines.
    ASSERT_EQ(lines.size(), 63u);
    // Stream bytes from 8 after the tag: 8084 + 2 * 8192 = 24468, 8156 triples.
    EXPECT_EQ(lines[1], " 0  Abbey (Cloister)        0:00.369       8156       3  raw");
    EXPECT_EQ(lines[2], " 1  Abbey (Crypt)          cannot play: wrong header: the bytes 43 4f "
                        "4d 51 instead of \"COMP\"");
    // The encoded piece of row 2 lists the codecs its blocks use.
    EXPECT_NE(lines[3].find("  10 11 12"), std::string::npos) << lines[3];
    // Row 3 holds no track, so list reports a problem on its line instead of failing the whole
    // listing.
    EXPECT_NE(lines[4].find("cannot play: no track"), std::string::npos) << lines[4];
}

TEST_F(Export, CommandLineMistakesAreRefused) {
    // A bundle with one empty track exists, so every refusal below comes from the arguments and
    // not from a missing file.
    writeRows(bundle, {{0, trackBytes({})}});
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "A subcommand is required"},
        {{"export", bundle}, 2, "tracks is required"},
        {{"export", bundle, "62"}, 2, "from 0 to 61 or all, not '62'"},
        {{"export", bundle, "-1"}, 2, ""},
        {{"export", bundle, "7x"}, 2, "not '7x'"},
        {{"export", bundle, "0", "--format", "aac"}, 2, "aac"},
        {{"export", bundle, "0", "-f", "wav", "-q", "3"}, 2, "no meaning for wav"},
        {{"export", bundle, "0", "-q", "9"}, 2, "whole number from 0 to 8"},
        {{"export", bundle, "0", "-q", "4.5"}, 2, "whole number from 0 to 8"},
        {{"export", bundle, "0", "-f", "opus", "-q", "8"}, 2, "from 12 to 512"},
        {{"export", bundle, "0", "-f", "mp3", "-q", "10"}, 2, "from 0 to 9"},
        {{"export", bundle, "0", "-f", "ogg", "-q", "-1"}, 2, "from 0 to 10"},
        {{"export", bundle, "0", "-f", "ogg", "-q", "x"}, 2, "quality"},
        {{"export", bundle, "0", "-j", "0"}, 2, "--jobs"},
        {{"export", bundle, "0", "--jobs", "x"}, 2, "--jobs"},
        {{"export", bundle, "0", "--single-file", "-f", "wav"}, 2, "FLAC only"},
        {{"play", bundle}, 2, "subcommand"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun run = runExporter(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // A refused command line writes nothing to standard output.
        EXPECT_EQ(run.out, "");
    }
    const ProgramRun help = runExporter({"export", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--format"), std::string::npos);
}

TEST_F(Export, AnInterruptedExportLeavesNoFileBehind) {
    // 4096 raw blocks, over eight minutes of sound, long enough to be caught
    // while it is written; only the last row has room for them.
    Bytes first = patterned(8192, 19);
    putTag(first, 0);
    // 4096 blocks of 8192 bytes each make a track long enough that writing it takes time to
    // interrupt. The first block carries the tag at 0.
    std::vector<TestBlock> blocks(4096, TestBlock{patterned(8192, 20), 0});
    blocks[0].stored = first;
    writeRows(bundle, {{83, trackBytes(blocks)}});
    std::filesystem::create_directories(output);

    // The exporter is started directly with fork and execl, rather than through runProgram, so
    // that the test has its process id and can signal it while it runs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(ZELVOR_EXPORT, ZELVOR_EXPORT, "export", bundle.c_str(), "61", "-o", output.c_str(),
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the child without running the test process's
        // exit handlers, and 127 marks the failed exec.
        _exit(127);
    }
    // Wait for the temporary file to appear, then interrupt.
    bool seen = false;
    // Polls up to 20000 times with 500 µs sleeps, at least ten seconds in all, for a name ending
    // in .part.
    for (int wait = 0; wait < 20000 && !seen; ++wait) {
        for (const std::string& name : folderNames(output)) {
            seen = seen || name.ends_with(".part");
        }
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // The signal is sent even if no temporary file was seen, and the child is reaped, so it never
    // outlives the test.
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(seen);
    // The exporter must end by SIGINT itself rather than exit normally.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Neither the temporary file nor a finished file may remain in the output folder.
    EXPECT_TRUE(folderNames(output).empty());
}

} // namespace
