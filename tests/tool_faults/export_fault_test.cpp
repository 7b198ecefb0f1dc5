// zelvor-export under faults, and both tools with a FIFO for a bundle and a
// standard output that cannot take what they print.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/run_program.h"
#include "tests/tool_faults/tool_fault_support.h"

namespace {

// The names the export gives the two tracks and the playlist; every folder check below compares
// against these exact strings, so a change in the tool's naming must be made here too.
const std::string FlacTrack0 = "01 Abbey (Cloister).flac";
const std::string FlacTrack1 = "02 Abbey (Crypt).flac";
const std::string Playlist = "Zelvor Soundtrack.m3u8";

// Each test gets its own temporary folder holding the bundle, the output folder and the file that
// catches the tool's standard error; TearDown removes all of it.
class ExportFaults : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        bundle = directory + "/b.bun";
        output = directory + "/out";
        errPath = directory + "/err.txt";
        std::filesystem::create_directories(output);
        // O_CLOEXEC keeps this descriptor out of the tools as a stray; startTool's dup2 still
        // installs it as their standard output.
        nullOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    void TearDown() override {
        close(nullOut);
        std::filesystem::remove_all(directory);
    }

    // Two tracks long enough to be caught while they are written.
    void writeLongTracks() { writeTracks(bundle, {{0, rawTrack(600)}, {1, rawTrack(600)}}); }
    // Starts zelvor-export on tracks 0 and 1 and returns at once. Signals in ignored are set to
    // SIG_IGN in the child before exec, and more is appended after the fixed arguments. The caller
    // must reap the child, normally with finishTool.
    pid_t startExport(const std::vector<int>& ignored = {},
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments{"export", bundle, "0", "1", "-o", output};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return startTool(ZELVOR_EXPORT, arguments, nullOut, errPath, ignored);
    }
    // Every file in the folder is whole: a track that FLAC's own test
    // accepts, or the playlist naming both, written last.
    void expectWholeFiles() {
        // folderNames gives an empty list for a missing folder, so this loop checks nothing when
        // the output folder is gone.
        for (const std::string& name : folderNames(output)) {
            SCOPED_TRACE(name);
            if (name == Playlist) {
                const Bytes text = readFile(output + "/" + name);
                const std::string lines(text.begin(), text.end());
                // The playlist must start with its header, name track 0 on some line and end with
                // track 1 plus its newline, so a playlist that was cut short fails the last check.
                EXPECT_TRUE(lines.starts_with("#EXTM3U\n")) << lines;
                EXPECT_NE(lines.find(FlacTrack0 + "\n"), std::string::npos) << lines;
                EXPECT_TRUE(lines.ends_with(FlacTrack1 + "\n")) << lines;
                continue;
            }
            // ASSERT ends the check at the first unexpected name, such as a leftover ".part" file.
            ASSERT_TRUE(name == FlacTrack0 || name == FlacTrack1);
            // "flac -t -s" decodes the file and tests it silently; a nonzero status means a
            // truncated or damaged track. env finds flac on PATH.
            const ProgramRun check =
                runProgram("/usr/bin/env", {"flac", "-t", "-s", output + "/" + name}, {{}, 60});
            EXPECT_EQ(check.status, 0) << check.err;
        }
    }

    std::string directory;
    std::string bundle;
    std::string output;
    std::string errPath;
    int nullOut = -1;
};

TEST_F(ExportFaults, ASignalAtAnyMomentLeavesOnlyWholeFiles) {
    writeLongTracks();
    // One undisturbed export measures span, and the signals below are sent at moments spread over
    // 0 to span seconds.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(ZELVOR_EXPORT, {"export", bundle, "0", "1", "-o", output}).status, 0);
    const double span =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // interruptRun advances this seed on each random round, so the sequence of delays is the same
    // on every run of the test.
    std::uint32_t randomState = 15;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        int ended = 0;
        int caught = 0;
        // interruptRun waits for a ".part" file before signalling in rounds 0, 4, 8, 12 and 16,
        // and signals after a random delay in the others.
        for (std::uint32_t round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) + ", round " + std::to_string(round));
            std::filesystem::remove_all(output);
            const pid_t child = startExport();
            const int status =
                interruptRun(child, signalNumber, round, span, output, randomState, caught, ended);
            // A run that the signal did not end must have finished its whole export: status 0 and
            // all three files.
            if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(errPath);
                EXPECT_EQ(folderNames(output),
                          (std::vector<std::string>{FlacTrack0, FlacTrack1, Playlist}));
            }
            // A run that the signal ended may leave some of the final names, but never a ".part"
            // or any other name.
            if (std::filesystem::exists(output)) {
                for (const std::string& name : folderNames(output)) {
                    EXPECT_TRUE(name == FlacTrack0 || name == FlacTrack1 || name == Playlist)
                        << name;
                }
            }
        }
        // At least 5 of the 20 rounds must really be cut short by the signal; otherwise the test
        // would mostly see finished runs.
        EXPECT_GE(ended, 5) << strsignal(signalNumber) << ": too few runs were interrupted";
    }
    // Each round removes the output first, so only the last round's files are decoded here.
    if (std::filesystem::exists(output)) {
        expectWholeFiles();
    }
}

// A signal set to SIG_IGN before exec stays ignored after it; the export must not install handlers
// for those signals, so sending them mid-run changes nothing.
TEST_F(ExportFaults, SignalsIgnoredFromTheStartStayIgnored) {
    writeLongTracks();
    const struct {
        const char* name;
        std::vector<int> ignored;
    } cases[] = {
        {"nohup", {SIGHUP}},
        {"background job of a script", {SIGINT, SIGQUIT}},
        {"everything", {SIGINT, SIGTERM, SIGHUP, SIGQUIT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(output);
        const pid_t child = startExport(c.ignored);
        // Waits until a ".part" file exists, so the signals arrive while a track is being written.
        ASSERT_TRUE(awaitTemporary(output, child, 10));
        for (const int signalNumber : c.ignored) {
            kill(child, signalNumber);
        }
        const int status = finishTool(child, 60);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(folderNames(output),
                  (std::vector<std::string>{FlacTrack0, FlacTrack1, Playlist}));
        expectWholeFiles();
    }
}

TEST_F(ExportFaults, AKilledExportsLeftoversGoWithTheNextExportIntoTheFolder) {
    writeLongTracks();
    // One job: the export itself writes the file. (Jobs of a parallel export
    // end with it and remove theirs.)
    const pid_t killed = startCaughtWithTemporary(
        [&] {
            return startExport({}, {"-j", "1"});
        },
        output);
    ASSERT_NE(killed, -1);
    kill(killed, SIGKILL);
    finishTool(killed, 10);
    // goneProcess gives the pid of a child that has already been reaped, so names built on it
    // point at no running process; names built on getpid point at this test, which is running.
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(getpid());
    const struct {
        std::string name;
        bool removed;
    } entries[] = {
        {"." + FlacTrack0 + "." + gone + "-0.part", true},
        {".05 Bazaar (Morning).wav." + gone + "-3.part", true}, // any track, any format
        {"." + FlacTrack1 + "." + alive + "-0.part", false},    // an export still going
        {FlacTrack1 + "." + gone + "-0.part", false},           // not hidden: not ours
        {".notes." + gone + ".part", false},
        {"keep.txt", false},
    };
    std::vector<std::string> expected{FlacTrack0, FlacTrack1, Playlist};
    for (const auto& entry : entries) {
        writeFile(output + "/" + entry.name, Bytes{1, 2, 3});
        if (!entry.removed) {
            expected.push_back(entry.name);
        }
    }
    std::sort(expected.begin(), expected.end());
    // Six written entries plus the killed run's own ".part" make seven.
    EXPECT_EQ(folderNames(output).size(), 1 + std::size(entries)); // the killed export's too

    const ProgramRun run =
        runProgram(ZELVOR_EXPORT, {"export", bundle, "0", "1", "-o", output}, {{}, 60});
    EXPECT_EQ(run.status, 0) << run.err;
    // expected holds the three finished files and the four kept entries; the killed run's ".part"
    // must be gone too.
    EXPECT_EQ(folderNames(output), expected);
}

// Opening a FIFO for reading blocks until a writer comes, so the tools must refuse it before they
// read from it; the 10-second limit and the timedOut check catch a tool that hangs.
TEST_F(ExportFaults, AFifoOrDeviceForABundleIsRefusedWithoutBlocking) {
    const std::string fifo = directory + "/fifo.bun";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string linked = directory + "/linked.bun";
    // The symbolic link must be judged by what it points at, the FIFO, and not by the link itself.
    std::filesystem::create_symlink(fifo, linked);
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {ZELVOR_EXPORT,
         {"list", fifo},
         "zelvor-export: " + fifo + ": not a file, folder, image or CD drive\n"},
        {ZELVOR_EXPORT,
         {"verify", fifo},
         "zelvor-export: " + fifo + ": not a file, folder, image or CD drive\n"},
        {ZELVOR_EXPORT,
         {"export", fifo, "0", "-o", output},
         "zelvor-export: " + fifo + ": not a file, folder, image or CD drive\n"},
        {ZELVOR_EXPORT,
         {"list", linked},
         "zelvor-export: " + linked + ": not a file, folder, image or CD drive\n"},
        {ZELVOR_EXPORT,
         {"list", "/dev/zero"},
         "zelvor-export: /dev/zero: not a file, folder, image or CD drive\n"},
        {ZELVOR_PACK, {fifo, "0=synth:1:1"}, "zelvor-pack: " + fifo + " is not a regular file\n"},
        {ZELVOR_PACK,
         {linked, "0=synth:1:1"},
         "zelvor-pack: " + linked + " is not a regular file\n"},
        {ZELVOR_PACK, {"--demo", fifo}, "zelvor-pack: " + fifo + " is not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ProgramRun run = runProgram(c.tool, c.arguments, {{}, 10});
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.says);
        EXPECT_EQ(run.out, "");
    }
    // lstat confirms that the FIFO is still there and still a FIFO, not replaced by a regular
    // file, and that nothing new was created beside it.
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_TRUE(folderNames(output).empty());
    EXPECT_EQ(folderNames(directory), (std::vector<std::string>{"fifo.bun", "linked.bun", "out"}));
}

TEST_F(ExportFaults, OutputThatCannotBeWrittenFailsAndAClosedPipeEndsQuietly) {
    writeTracks(bundle, {{0, pieceBytes(1, 2.0)}});
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
    } cases[] = {
        {ZELVOR_EXPORT, {"list", bundle}},
        {ZELVOR_EXPORT, {"verify", bundle}},
        {ZELVOR_EXPORT, {"export", bundle, "0", "-o", output}},
        {ZELVOR_EXPORT, {"--help"}},
        {ZELVOR_PACK, {bundle, "1=synth:2:1"}},
        {ZELVOR_PACK, {"--help"}},
    };
    // Every write to /dev/full fails with ENOSPC, so each tool must notice the failed write and
    // exit with status 1 and one message.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Here standard output is /dev/full instead of the fixture's /dev/null.
        int status = finishTool(startTool(c.tool, c.arguments, full, errPath), 30);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        const std::string program =
            c.tool == std::string(ZELVOR_PACK) ? "zelvor-pack" : "zelvor-export";
        EXPECT_EQ(fileText(errPath),
                  program + ": cannot write to standard output: No space left on device\n");

        // A reader that has gone: the default SIGPIPE ends the tool, or with
        // SIGPIPE ignored it stops by itself; quietly either way.
        for (const bool ignored : {false, true}) {
            // The read end is closed before the tool starts, so the tool's first write to the pipe
            // raises SIGPIPE, or fails with EPIPE when SIGPIPE is ignored.
            int ends[2];
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            close(ends[0]);
            status = finishTool(startTool(c.tool, c.arguments, ends[1], errPath,
                                          ignored ? std::vector<int>{SIGPIPE} : std::vector<int>{}),
                                30);
            // The parent's copy of the write end is closed only after the tool has ended; a fresh
            // pipe is made on each pass.
            close(ends[1]);
            if (ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
            }
            // startTool truncates errPath on each start, so an empty file means this run printed
            // nothing.
            EXPECT_EQ(fileText(errPath), "");
        }
    }
    close(full);
    // After all the runs, the export cases leave exactly the one track file in the folder and no
    // temporary file.
    EXPECT_TRUE(folderNames(output) == std::vector<std::string>{FlacTrack0});
}

// The calls that commit a file, as strace sees them: every file the export
// renames into place was put onto the disk (fsync) first, so that a crash
// after the rename never leaves an empty or partial file under its name.
TEST_F(ExportFaults, EveryFileIsOnTheDiskBeforeItsRename) {
    // Without strace the commit order cannot be observed, so the test is skipped instead of
    // failed.
    if (!std::filesystem::exists("/usr/bin/strace")) {
        GTEST_SKIP() << "strace missing: the commit order not checked";
    }
    // Short tracks keep the trace small.
    writeTracks(bundle, {{0, rawTrack(8)}, {1, rawTrack(12)}});
    const struct {
        const char* name;
        std::vector<std::string> more;
        // With --single-file the export gives one FLAC and a cue sheet instead of per-track files
        // and a playlist.
        std::vector<std::string> renamed; // names given, in any order
    } cases[] = {
        {"one job", {"-j", "1"}, {FlacTrack0, FlacTrack1, Playlist}},
        {"two jobs", {"-j", "2", "--no-replaygain"}, {FlacTrack0, FlacTrack1, Playlist}},
        {"one file", {"--single-file"}, {"Zelvor Soundtrack.flac", "Zelvor Soundtrack.cue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(output);
        const std::string log = directory + "/strace.log";
        // "-f" follows threads and child processes, "-y" prints each descriptor's path in angle
        // brackets, "-qq" silences attach and exit notices, "-e" keeps only the sync and rename
        // calls, and "-o" writes to log. Because of "-f", each line starts with the thread id.
        std::vector<std::string> arguments{
            "-f", "-y", "-qq",         "-e",     "trace=fsync,fdatasync,rename,renameat,renameat2",
            "-o", log,  ZELVOR_EXPORT, "export", bundle,
            "0",  "1",  "-o",          output};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        // LeakSanitizer stops a program traced by strace (it traces the
        // program itself at exit): no leak check in the sanitizers' build.
        const ProgramRun run = runProgram(
            "/usr/bin/strace", arguments,
            {{"XDG_CACHE_HOME=" + directory + "/cache", "ASAN_OPTIONS=detect_leaks=0"}, 60});
        ASSERT_EQ(run.status, 0) << run.err;
        // The temporary files synced so far, by name, and the synced file
        // each thread is inside (an fsync strace shows unfinished).
        std::set<std::string> synced;
        std::map<std::string, std::string> syncing;
        std::vector<std::string> renamed;
        const auto nameOf = [](const std::string& path) {
            return std::filesystem::path(path).filename().string();
        };
        std::istringstream lines(fileText(log));
        for (std::string line; std::getline(lines, line);) {
            // The thread id is the text before the first space of the line.
            const std::string thread = line.substr(0, line.find(' '));
            const std::size_t open = line.find("sync(");
            // "sync(" matches both fsync and fdatasync. A line such as "1234
            // fsync(5</dir/.x.part>) = 0" carries its path between "<" and ">".
            if (open != std::string::npos && line.find("resumed") == std::string::npos) {
                const std::size_t path = line.find('<', open) + 1;
                const std::string name = nameOf(line.substr(path, line.find('>', path) - path));
                // An unfinished call is remembered per thread, because the later "<... fsync
                // resumed> ) = 0" line carries no path.
                if (line.find("<unfinished") != std::string::npos) {
                    syncing[thread] = name;
                } else if (line.find(" = 0") != std::string::npos) {
                    synced.insert(name);
                }
            } else if (line.find("sync resumed>") != std::string::npos &&
                       line.find(" = 0") != std::string::npos) {
                synced.insert(syncing[thread]);
            } else if (line.find("rename") != std::string::npos &&
                       line.find("resumed") == std::string::npos) {
                const std::size_t from = line.find('"') + 1;
                const std::size_t fromEnd = line.find('"', from);
                const std::size_t to = line.find('"', fromEnd + 1) + 1;
                const std::string target = nameOf(line.substr(to, line.find('"', to) - to));
                // The source must have been synced successfully before this line, matched by file
                // name.
                EXPECT_EQ(synced.count(nameOf(line.substr(from, fromEnd - from))), 1U)
                    << "renamed before it was synced: " << line;
                renamed.push_back(target);
            }
        }
        // Each expected name must have been renamed into place at least once; the order of the
        // renames is not checked.
        for (const std::string& name : c.renamed) {
            EXPECT_NE(std::find(renamed.begin(), renamed.end(), name), renamed.end()) << name;
        }
    }
}

} // namespace
