// zelvor-export with several jobs at once and as one album file: the same
// files, messages and status as one job, nothing left after a signal, and a
// single FLAC whose cue points cut out exactly the tracks' own samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "encoder/bundle_write.h"
#include "tests/export/export_support.h"

namespace {

class ExportJobs : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/zelvormusic.bun";
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string directory;
    std::string bundle;
};

std::int32_t rowOf(std::int32_t number) {
    return static_cast<std::int32_t>(&rowForNumber(number) - TrackCatalogue.data());
}

// Three short pieces (or firstTrack for the first), a track with a damaged
// block, one with a wrong header, one without samples (its stream starts
// past its only block) and a number with no track at all.
void writeMixedBundle(const std::string& bundle, const Bytes& firstTrack = {}) {
    Bytes empty = patterned(8192, 10);
    putTag(empty, 8188);
    Bytes wrongMagic = encodedPiece(31, 2.0);
    wrongMagic[0] = 'X';
    Bytes damaged = encodedPiece(32, 3.0);
    // Block 3's stored size cut to 20 bytes: its stream runs out.
    std::copy_n(Bytes{0, 0, 0, 20}.begin(), 4, damaged.begin() + 16 + 16 * 3 + 4);
    writeRows(bundle, {{rowOf(0), firstTrack.empty() ? encodedPiece(33, 3.0) : firstTrack},
                       {rowOf(1), wrongMagic},
                       {rowOf(2), damaged},
                       {rowOf(4), encodedPiece(34, 4.0)},
                       {rowOf(5), trackBytes({{empty, 0}})},
                       {rowOf(6), encodedPiece(35, 2.0)}});
}

std::string textOf(const std::string& path) {
    const Bytes bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ExportJobs, SeveralJobsWriteWhatOneJobWritesAndSayTheSame) {
    writeMixedBundle(bundle);
    const struct {
        const char* format;
        bool sameBytes; // else the same decoded samples (Ogg streams differ in serial numbers)
    } formats[] = {{"flac", true}, {"wav", true}, {"opus", false}, {"mp3", true}, {"ogg", false}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.format);
        const std::string one = directory + "/one-" + format.format;
        const std::string three = directory + "/three-" + format.format;
        // Tracks in an order of their own, one named twice, the bad ones between.
        const std::vector<std::string> tracks{"6", "0", "1", "3", "2", "4", "0"};
        std::vector<std::string> arguments{"export", bundle};
        arguments.insert(arguments.end(), tracks.begin(), tracks.end());
        arguments.insert(arguments.end(), {"-f", format.format});
        std::vector<std::string> oneJob = arguments;
        oneJob.insert(oneJob.end(), {"-o", one, "-j", "1"});
        std::vector<std::string> threeJobs = arguments;
        threeJobs.insert(threeJobs.end(), {"-o", three, "--jobs", "3"});
        // Each measures the loudness itself, one track after the other or
        // on three threads, rather than take what the other kept.
        const ProgramRun first = runExporter(oneJob, {"XDG_CACHE_HOME=" + one + "-cache"});
        const ProgramRun second = runExporter(threeJobs, {"XDG_CACHE_HOME=" + three + "-cache"});
        EXPECT_EQ(first.status, 1);
        EXPECT_EQ(second.status, first.status);
        std::string expected = first.out;
        for (std::size_t at = 0; (at = expected.find(one, at)) != std::string::npos;) {
            expected.replace(at, one.size(), three);
        }
        // The same lines, each job's as it finishes: in an order of their own.
        EXPECT_EQ(sortedLines(second.out), sortedLines(expected));
        EXPECT_EQ(sortedLines(second.err), sortedLines(first.err));
        EXPECT_TRUE(second.out.ends_with(three + "/Zelvor Soundtrack.m3u8\n")) << second.out;
        EXPECT_NE(first.err.find("track 1 not exported"), std::string::npos) << first.err;
        EXPECT_NE(first.err.find("track 2 damaged, written as the player plays it"),
                  std::string::npos)
            << first.err;
        const std::vector<std::string> names = folderNames(one);
        EXPECT_EQ(names.size(), 5u); // four tracks and the playlist
        EXPECT_EQ(folderNames(three), names);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            if (format.sameBytes || name.ends_with(".m3u8")) {
                EXPECT_TRUE(readFile(one + "/" + name) == readFile(three + "/" + name));
            } else {
                const AudioFile a = readAudio(one + "/" + name);
                const AudioFile b = readAudio(three + "/" + name);
                ASSERT_TRUE(a.opened && b.opened);
                EXPECT_GT(a.samples.size(), 22050u);
                EXPECT_TRUE(a.samples == b.samples);
            }
        }
    }
}

// Threads whose stacks cannot be mapped (a stack limit past the address
// space's): the program measures and exports every track itself, as with
// one job.
TEST_F(ExportJobs, WhenNoThreadCanStartTheProgramDoesTheWorkItself) {
#ifdef ZELVOR_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space this test allows";
#endif
    writeMixedBundle(bundle);
    const std::string one = directory + "/one";
    const std::string limited = directory + "/limited";
    const ProgramRun first =
        runExporter({"export", bundle, "6", "0", "2", "4", "-o", one, "-j", "1"},
                    {"XDG_CACHE_HOME=" + one + "-cache"});
    const ProgramRun second =
        runProgram("/bin/sh",
                   {"-c", "ulimit -s 4000000 && ulimit -v 3000000 && exec \"$0\" \"$@\"",
                    ZELVOR_EXPORT, "export", bundle, "6", "0", "2", "4", "-o", limited, "-j", "3"},
                   {{"XDG_CACHE_HOME=" + limited + "-cache"}, 60});
    EXPECT_EQ(first.status, 1); // track 2 is damaged
    EXPECT_EQ(second.status, first.status) << second.err;
    EXPECT_EQ(second.err, first.err);
    const std::vector<std::string> names = folderNames(one);
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(folderNames(limited), names);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(readFile(one + "/" + name) == readFile(limited + "/" + name));
    }
    const std::vector<std::string> kept = folderNames(one + "-cache/zelvortrack");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(readFile(one + "-cache/zelvortrack/" + kept[0]) ==
                readFile(limited + "-cache/zelvortrack/" + kept[0]));
}

// What the export shows on a terminal: standard output and standard error
// both, as a user sees them.
std::string onTerminal(const std::vector<std::string>& arguments) {
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(ZELVOR_EXPORT)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(ZELVOR_EXPORT, argv.data());
        _exit(127);
    }
    std::string screen;
    if (child < 0) {
        return screen;
    }
    char bytes[4096];
    pollfd wait{master, POLLIN, 0};
    // Until the program has gone and the terminal is drained (EIO then).
    while (poll(&wait, 1, 60000) > 0) {
        const ssize_t got = read(master, bytes, sizeof bytes);
        if (got <= 0) {
            break;
        }
        screen.append(bytes, static_cast<std::size_t>(got));
    }
    waitpid(child, nullptr, 0);
    close(master);
    return screen;
}

TEST_F(ExportJobs, OnATerminalEachLineStandsClearOfTheBar) {
    // Track 0 long enough (half a minute of raw blocks) for its bar to be
    // drawn while the others finish and print.
    Bytes first = patterned(8192, 19);
    putTag(first, 0);
    std::vector<TestBlock> blocks(330, TestBlock{patterned(8192, 20), 0});
    blocks[0].stored = first;
    const Bytes longTrack = trackBytes(blocks);
    ASSERT_LE(static_cast<std::int64_t>(longTrack.size()), rowCapacity(rowOf(0)));
    writeMixedBundle(bundle, longTrack);
    const std::string output = directory + "/out";
    const std::string screen =
        onTerminal({"export", bundle, "0", "2", "4", "6", "-o", output, "-j", "3"});
    // A bar is drawn, and every line printed begins where a bar was erased
    // (or at a line's start), never after a bar's remains.
    EXPECT_NE(screen.find("] "), std::string::npos) << screen;
    const auto startsLine = [&](std::size_t at) {
        return at == 0 || screen[at - 1] == '\r' || screen[at - 1] == '\n';
    };
    for (const char* name : {"01 Abbey (Cloister).flac", "03 Abbey (Bells).flac", "05 Abbey 2.flac",
                             "07 Bazaar (Spice Row).flac"}) {
        SCOPED_TRACE(name);
        const std::size_t line = screen.find(output + "/" + name + "\r\n");
        ASSERT_NE(line, std::string::npos) << screen;
        EXPECT_TRUE(startsLine(line)) << screen;
    }
    const std::size_t damage = screen.find("zelvor-export: track 2 damaged");
    ASSERT_NE(damage, std::string::npos) << screen;
    EXPECT_TRUE(startsLine(damage)) << screen;
}

TEST_F(ExportJobs, AnInterruptLeavesNoFileAndNoJobBehind) {
    // Two tracks of raw blocks that fill their rows: minutes of sound each,
    // long enough to be caught while both are written.
    Bytes first = patterned(8192, 19);
    putTag(first, 0);
    std::vector<std::pair<std::int32_t, Bytes>> rows;
    for (const std::int32_t number : {20, 61}) {
        const std::int64_t room = std::min<std::int64_t>(rowCapacity(rowOf(number)), 4096 * 8300);
        const auto count =
            static_cast<std::size_t>(std::min<std::int64_t>(4096, (room - 16 - 4096 * 16) / 8192));
        ASSERT_GT(count, 400u) << number;
        std::vector<TestBlock> blocks(count, TestBlock{patterned(8192, 20), 0});
        blocks[0].stored = first;
        rows.emplace_back(rowOf(number), trackBytes(blocks));
    }
    writeRows(bundle, rows);
    const std::string output = directory + "/out";
    std::filesystem::create_directories(output);

    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A group of its own: whatever the export leaves running is seen.
            setpgid(0, 0);
            execl(ZELVOR_EXPORT, ZELVOR_EXPORT, "export", bundle.c_str(), "20", "61", "-o",
                  output.c_str(), "-j", "2", static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(child, child);
        // Both jobs are writing once two temporary files are there.
        std::size_t parts = 0;
        for (int wait = 0; wait < 40000 && parts < 2; ++wait) {
            const std::vector<std::string> names = folderNames(output);
            parts = static_cast<std::size_t>(
                std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n.ends_with(".part"); }));
            if (parts < 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        // The export alone is told, not its jobs: it must pass it on.
        kill(child, signalNumber);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_EQ(parts, 2u);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        EXPECT_TRUE(folderNames(output).empty());
        // No job of it is left: the group is empty.
        errno = 0;
        EXPECT_EQ(kill(-child, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST_F(ExportJobs, AnInterruptedExportHasPrintedEveryFileItLeaves) {
    // Track 0 takes minutes, 1 to 6 a moment each: one job is still on the
    // first while the other has finished the rest.
    Bytes first = patterned(8192, 19);
    putTag(first, 0);
    const std::int64_t room = std::min<std::int64_t>(rowCapacity(rowOf(0)), 4096 * 8300);
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(4096, (room - 16 - 4096 * 16) / 8192));
    ASSERT_GT(count, 400u);
    std::vector<TestBlock> blocks(count, TestBlock{patterned(8192, 20), 0});
    blocks[0].stored = first;
    std::vector<std::pair<std::int32_t, Bytes>> rows{{rowOf(0), trackBytes(blocks)}};
    for (std::int32_t number = 1; number <= 6; ++number) {
        rows.emplace_back(rowOf(number),
                          encodedPiece(static_cast<std::uint32_t>(40 + number), 1.0));
    }
    writeRows(bundle, rows);
    const std::string output = directory + "/out";
    const std::string printed = directory + "/printed";
    std::filesystem::create_directories(output);
    const auto finished = [&] {
        std::vector<std::string> names;
        for (const std::string& name : folderNames(output)) {
            if (!name.ends_with(".part")) {
                names.push_back(output + "/" + name);
            }
        }
        return names;
    };

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        execl(ZELVOR_EXPORT, ZELVOR_EXPORT, "export", bundle.c_str(), "0", "1", "2", "3", "4", "5",
              "6", "-o", output.c_str(), "-j", "2", "--no-replaygain", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Interrupted once some of the short tracks are in place, track 0 not.
    std::size_t done = 0;
    for (int wait = 0; wait < 40000 && done < 3; ++wait) {
        done = finished().size();
        if (done < 3) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_GE(done, 3u);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    const std::vector<std::string> left = finished();
    EXPECT_EQ(left.size(), folderNames(output).size()) << "a temporary file is left";
    EXPECT_EQ(std::find(left.begin(), left.end(), output + "/01 Abbey (Cloister).flac"),
              left.end());
    // What was printed is what is on disk, no more and no less.
    EXPECT_EQ(sortedLines(textOf(printed)), left);
}

// The start of each track in the FLAC's own CUESHEET, as metaflac reads it:
// "INDEX 01 <sample>" lines for a sheet that is not CD audio.
std::vector<long long> cueSheetStarts(const std::string& flac) {
    const ProgramRun run = runProgram("/usr/bin/metaflac", {"--export-cuesheet-to=-", flac});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<long long> starts;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("INDEX 01 ");
        if (at != std::string::npos) {
            starts.push_back(std::stoll(line.substr(at + 9)));
        }
    }
    return starts;
}

TEST_F(ExportJobs, OneFileHoldsEachTrackBetweenItsCuePoints) {
    writeMixedBundle(bundle);
    const std::string output = directory + "/out";
    const std::string album = directory + "/album";
    // Track 1 cannot play and is left out of the album, as of the files;
    // track 5 has no samples and no place in the album.
    const std::vector<std::string> numbers{"6", "0", "5", "1", "2", "4"};
    std::vector<std::string> arguments{"export", bundle};
    arguments.insert(arguments.end(), numbers.begin(), numbers.end());
    arguments.insert(arguments.end(), {"--tag", "DATE=1998", "--tag", "GENRE=Game \"OST\""});
    std::vector<std::string> perTrack = arguments;
    perTrack.insert(perTrack.end(), {"-o", output, "-j", "1"});
    const ProgramRun perTrackRun = runExporter(perTrack);
    EXPECT_EQ(perTrackRun.status, 1);
    arguments.insert(arguments.end(), {"-o", album, "--single-file"});
    const ProgramRun run = runExporter(arguments);
    EXPECT_EQ(run.status, 1);
    const std::string flac = album + "/Zelvor Soundtrack.flac";
    const std::string cue = album + "/Zelvor Soundtrack.cue";
    // The damaged track is kept, as the player plays it, as in the files.
    EXPECT_EQ(run.out, flac + "\n" + cue + "\n");
    // The words of the per-track export, line for line, and the warning of
    // the track without samples.
    EXPECT_EQ(run.err, perTrackRun.err +
                           "zelvor-export: warning: track 5 has no samples and is left "
                           "out of Zelvor Soundtrack.flac\n");
    EXPECT_NE(run.err.find("track 1 not exported: wrong header"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("track 2 damaged, written as the player plays it: block 3 damaged"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(readAudio(output + "/06 Bazaar (Morning).flac").samples.empty());
    EXPECT_EQ(folderNames(album),
              (std::vector<std::string>{"Zelvor Soundtrack.cue", "Zelvor Soundtrack.flac"}));
    EXPECT_EQ(runProgram("/usr/bin/flac", {"-t", "-s", flac}).status, 0);
    // The album's fields and gain, written after the cue sheet block, keep it.
    const ProgramRun fields =
        runProgram("/usr/bin/metaflac", {"--show-tag=ARTIST", "--show-tag=ALBUMARTIST",
                                         "--show-tag=REPLAYGAIN_ALBUM_GAIN", flac});
    ASSERT_EQ(fields.status, 0) << fields.err;
    EXPECT_NE(fields.out.find("ARTIST=Zelvor\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("ALBUMARTIST=Zelvor\n"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("REPLAYGAIN_ALBUM_GAIN="), std::string::npos) << fields.out;

    const AudioFile whole = readAudio(flac);
    ASSERT_TRUE(whole.opened);
    EXPECT_EQ(whole.rate, 22050);
    const std::vector<long long> starts = cueSheetStarts(flac);
    const char* const files[] = {"01 Abbey (Cloister).flac", "03 Abbey (Bells).flac",
                                 "05 Abbey 2.flac", "07 Bazaar (Spice Row).flac"};
    ASSERT_EQ(starts.size(), std::size(files));
    std::size_t end = whole.samples.size();
    for (std::size_t i = std::size(files); i-- > 0;) {
        SCOPED_TRACE(files[i]);
        const AudioFile part = readAudio(output + "/" + files[i]);
        ASSERT_TRUE(part.opened);
        const auto begin = static_cast<std::size_t>(starts[i] * 2);
        ASSERT_LE(begin, end);
        EXPECT_EQ(end - begin, part.samples.size());
        EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(),
                               whole.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                               whole.samples.begin() + static_cast<std::ptrdiff_t>(end)));
        end = begin;
    }
    EXPECT_EQ(end, 0u);

    // shntool splits at the exact starts given as byte offsets (4 bytes a
    // frame): the pieces are the tracks.
    std::string offsets;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        offsets += std::to_string(starts[i] * 4) + "\n";
    }
    writeFile(directory + "/points", Bytes(offsets.begin(), offsets.end()));
    const std::string pieces = directory + "/pieces";
    std::filesystem::create_directories(pieces);
    const ProgramRun split =
        runProgram("/bin/sh", {"-c", "shntool split -q -O always -o wav -d \"$1\" \"$2\" <\"$3\"",
                               "sh", pieces, flac, directory + "/points"});
    ASSERT_EQ(split.status, 0) << split.err;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "/split-track%02zu.wav", i + 1);
        SCOPED_TRACE(files[i]);
        EXPECT_TRUE(readAudio(pieces + name).samples == readAudio(output + "/" + files[i]).samples);
    }

    // flac cuts a track out of the file by its CUESHEET numbers, 1 to 4 in
    // the file's order, at its exact samples.
    for (std::size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string piece = pieces + "/cue-" + std::to_string(i + 1) + ".wav";
        const std::string range = i + 1 < std::size(files)
                                      ? std::to_string(i + 1) + ".1-" + std::to_string(i + 2) + ".1"
                                      : std::to_string(i + 1) + ".1";
        const ProgramRun cut =
            runProgram("/usr/bin/flac", {"-s", "-d", "--cue=" + range, flac, "-o", piece});
        ASSERT_EQ(cut.status, 0) << cut.err;
        EXPECT_TRUE(readAudio(piece).samples == readAudio(output + "/" + files[i]).samples);
    }

    // The cue sheet beside it: the album's fields from the tags, then the
    // tracks counted from 1 in the file's order, each with its title and its
    // start in CD frames (294 samples), rounded.
    const std::string sheet = textOf(cue);
    std::string expectedSheet = "REM GENRE \"Game 'OST'\"\nREM DATE \"1998\"\n"
                                "PERFORMER \"Zelvor\"\nTITLE \"Zelvor Soundtrack\"\n"
                                "FILE \"Zelvor Soundtrack.flac\" WAVE\n";
    const char* const titles[] = {"Abbey (Cloister)", "Abbey (Bells)", "Abbey 2",
                                  "Bazaar (Spice Row)"};
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        const long long cdFrames = (starts[i] + 147) / 294;
        char lines[160];
        std::snprintf(lines, sizeof lines,
                      "  TRACK %02zu AUDIO\n    TITLE \"%s\"\n    INDEX 01 %02lld:%02lld:%02lld\n",
                      i + 1, titles[i], cdFrames / 75 / 60, cdFrames / 75 % 60, cdFrames % 75);
        expectedSheet += lines;
    }
    EXPECT_EQ(sheet, expectedSheet);
    // shnsplit takes the sheet's times as CD audio: it refuses, and writes
    // nothing.
    const std::string refused = directory + "/refused";
    std::filesystem::create_directories(refused);
    const ProgramRun shnsplit =
        runProgram("/usr/bin/shnsplit", {"-q", "-d", refused, "-o", "wav", "-f", cue, flac});
    EXPECT_NE(shnsplit.status, 0);
    EXPECT_NE(shnsplit.err.find("split points go beyond input file's data size"), std::string::npos)
        << shnsplit.err;
    EXPECT_TRUE(folderNames(refused).empty());
    const ProgramRun points = runProgram("/usr/bin/cuebreakpoints", {cue});
    ASSERT_EQ(points.status, 0) << points.err;
    std::string expected;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        const long long cdFrames = (starts[i] + 147) / 294;
        char line[32];
        std::snprintf(line, sizeof line, "%lld:%02lld.%02lld\n", cdFrames / 75 / 60,
                      cdFrames / 75 % 60, cdFrames % 75);
        expected += line;
    }
    EXPECT_EQ(points.out, expected);
}

TEST_F(ExportJobs, OneFileThatRunsOutOfSpaceLeavesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; not tested";
    }
    writeRows(bundle, {{rowOf(0), encodedPiece(36, 1.0)}, {rowOf(1), encodedPiece(37, 20.0)}});
    const std::string output = directory + "/small";
    std::filesystem::create_directories(output);
    if (mount("tmpfs", output.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const ProgramRun run = runExporter({"export", bundle, "0", "1", "-o", output, "--single-file"});
    const std::vector<std::string> left = folderNames(output);
    umount2(output.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Zelvor Soundtrack.flac not written: cannot write: No space left"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

} // namespace
