// The player through the sound servers desktops run, in real time: a private
// PulseAudio or PipeWire server with a null sink, whose monitor a recorder
// (parec) writes to a file. Run these tests under the server harness, one
// server at a time, for example:
//
//   tests/support/sound_server/with-sound-server pulse --
//   build/ci/tests/sound_server/sound_server_tests
//   ... -- build/ci/tests/sound_server/sound_server_tests --gtest_filter='*KeyStop*'
//
// (pulse or pipewire; pipewire-48k runs PipeWire's default 48 kHz graph,
// which resamples, for the tests that do not compare samples; ctest -L
// server runs each test on each server it suits.) The tracks'
// samples count frames: a frame's left sample holds the low 12 bits of its
// position in the track and its right sample the next 12, so every recorded
// frame tells where in the track it comes from, and silence (both samples
// zero) is a position no track here reaches.
//
// So a failure says whose fault it is. A server that falls behind drops
// whole steps of its graph (quanta): a recording whose only flaws are holes
// of whole quanta is the server's, and when every failure of a test is of
// that kind the test prints a line starting with "SERVER-FAULT:" for each;
// scripts/test runs such a test again. Anything else, and any underrun the
// player counted itself, is the player's, and fails at once.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/sound_server/server_support.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/stream_model.h"
#include "tests/support/test_bundle.h"

namespace {

using namespace std::chrono_literals;

// --- Whose fault ----------------------------------------------------------------

constexpr const char* ServerFaultMarker = "SERVER-FAULT:";

// "" when the stretches play track frames [from, from + frames) once each and
// in order, with nothing wrong but holes of whole quanta: track frames that
// never arrived, or silence where the track went on unbroken, each a
// multiple of quantum frames long (silence of any length with anySilence).
// Otherwise what else is wrong.
std::string notOnlyQuantumHoles(const std::vector<Stretch>& runs, long from, long frames,
                                long quantum, bool anySilence) {
    if (quantum <= 0) {
        return "this server runs no fixed quantum";
    }
    if (runs.empty()) {
        return "nothing of the track was recorded";
    }
    const auto wholeQuanta = [quantum](long count) { return count >= 0 && count % quantum == 0; };
    if (!wholeQuanta(runs.front().from - from)) {
        return "the sound starts at track frame " + std::to_string(runs.front().from);
    }
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const Stretch& before = runs[i - 1];
        const Stretch& after = runs[i];
        const long missing = after.from - (before.from + before.length);
        const long silent =
            static_cast<long>(after.at - (before.at + static_cast<std::size_t>(before.length)));
        if (missing < 0) {
            return "track frames from " + std::to_string(after.from) +
                   " on come again or out of order";
        }
        if (!wholeQuanta(missing) || !(anySilence || wholeQuanta(silent))) {
            return "a hole of " + std::to_string(missing) + " track frames and " +
                   std::to_string(silent) + " recorded frames before track frame " +
                   std::to_string(after.from);
        }
    }
    const long end = runs.back().from + runs.back().length;
    if (!wholeQuanta(from + frames - end)) {
        return "the sound ends at track frame " + std::to_string(end - 1);
    }
    return "";
}

// Whose fault each kind of broken recording is, on a quantum of 1024 frames
// (runs without a server: ctest's sound_server.whose_fault).
TEST(SoundServerFaults, OnlyHolesOfWholeQuantaAreTheServers) {
    const struct {
        const char* name;
        std::vector<Stretch> runs; // {first recorded frame, track frame, length}
        bool servers;
    } cases[] = {
        {"a quantum of track frames missing", {{0, 0, 4096}, {4096, 5120, 4880}}, true},
        {"two quanta of silence, the track unbroken", {{0, 0, 4096}, {6144, 4096, 5904}}, true},
        {"the first quantum missing", {{0, 1024, 8976}}, true},
        {"the last quantum missing", {{0, 0, 8976}}, true},
        {"part of a quantum missing", {{0, 0, 4096}, {4096, 4596, 5404}}, false},
        {"silence shorter than a quantum", {{0, 0, 4096}, {4596, 4096, 5904}}, false},
        {"frames played twice", {{0, 0, 4096}, {4096, 3072, 6928}}, false},
        {"a frame that is no frame of the track",
         {{0, 0, 4096}, {4096, 777, 1}, {4097, 4096, 5904}},
         false},
        {"the end cut short of a quantum", {{0, 0, 9000}}, false},
        {"nothing at all", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notOnlyQuantumHoles(c.runs, 0, 10000, 1024, false).empty(), c.servers) << c.name;
    }
    // Where the server runs no fixed quantum, every hole is the player's.
    EXPECT_FALSE(notOnlyQuantumHoles(cases[0].runs, 0, 10000, 0, false).empty());
    // Silence of any length where that is allowed, but never a skip of
    // another size.
    EXPECT_TRUE(notOnlyQuantumHoles(cases[5].runs, 0, 10000, 1024, true).empty());
    EXPECT_FALSE(notOnlyQuantumHoles(cases[4].runs, 0, 10000, 1024, true).empty());
}

class SoundServer : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        ASSERT_FALSE(harness("ZELVOR_SOUND_DIR").empty());
        kind = harness("ZELVOR_SOUND_KIND");
        exact = harness("ZELVOR_SOUND_EXACT") == "1";
        quantum = std::atol(harness("ZELVOR_SOUND_QUANTUM").c_str());
        underrunFile = directory + "/underruns";
        setenv("ZELVOR_UNDERRUN_FILE", underrunFile.c_str(), 1);
    }

    // When every failure of the test was a recording with nothing but holes
    // of whole quanta, the server's, says so for scripts/test.
    void TearDown() override {
        const testing::TestResult& result =
            *testing::UnitTest::GetInstance()->current_test_info()->result();
        std::size_t failures = 0;
        for (int part = 0; part < result.total_part_count(); ++part) {
            failures += result.GetTestPartResult(part).failed() ? 1 : 0;
        }
        if (failures > 0 && failures == serverFaults.size()) {
            for (const std::string& fault : serverFaults) {
                std::printf("%s %s\n", ServerFaultMarker, fault.c_str());
            }
            std::fflush(stdout);
        }
        unsetenv("ZELVOR_UNDERRUN_FILE");
    }

    // Expects the recording to play track frames [from, from + frames) once
    // each, in order and without a hole, and tells whose fault it is if not.
    void expectTrackFrames(const std::vector<Stretch>& runs, long from, long frames,
                           const std::string& what, bool anySilence = false) {
        if (runs.size() == 1 && runs[0].from == from && runs[0].length == frames) {
            return;
        }
        const std::string flaw = notOnlyQuantumHoles(runs, from, frames, quantum, anySilence);
        if (flaw.empty()) {
            serverFaults.push_back(kind + ": " + what + ": holes of whole quanta of " +
                                   std::to_string(quantum) + " frames");
            ADD_FAILURE() << what << ": the server dropped whole quanta of " << quantum
                          << " frames (its fault, not the player's): " << describe(runs);
        } else {
            ADD_FAILURE() << what << ": " << flaw << " (the player's fault): " << describe(runs);
        }
    }

    // The player's reports since the last call: how many runs reported, and
    // the underruns they counted in all.
    struct UnderrunReports {
        int runs = 0;
        std::uint64_t underruns = 0;
    };
    UnderrunReports takeUnderrunReports() {
        UnderrunReports reports;
        std::ifstream in(underrunFile);
        for (unsigned long long count = 0; in >> count;) {
            ++reports.runs;
            reports.underruns += count;
        }
        std::remove(underrunFile.c_str());
        return reports;
    }

    // Every one of `runs` player runs since the last call reported, and none
    // counted an underrun.
    void expectNoUnderruns(int runs) {
        const UnderrunReports reports = takeUnderrunReports();
        EXPECT_EQ(reports.runs, runs) << "not every run of the player reported its underruns";
        EXPECT_EQ(reports.underruns, 0u) << "the player ran dry (its fault, not the server's)";
    }

    // The player on the track, with standard output and error in files.
    Child startPlayer(const std::string& bundle) {
        return spawn({ZELVOR_PLAYER, bundle, "0"}, directory + "/out.txt", directory + "/err.txt");
    }

    std::string directory;
    std::string kind;
    bool exact = true; // the sink's monitor gets the client's samples unchanged
    long quantum = 0;  // PipeWire's fixed step in frames; 0 where there is none
    std::string underrunFile;
    std::vector<std::string> serverFaults;
};

// --- The harness itself, with the system's own players --------------------

TEST_F(SoundServer, HarnessDeliversEverySampleOfAplayAndPaplay) {
    // Two seconds of a counting track as raw S16_LE stereo.
    const long frames = 2 * 22050;
    Bytes raw;
    for (long p = 0; p < frames; ++p) {
        for (const long value : {p & 0xFFF, (p >> 12) & 0xFFF}) {
            const auto sample = static_cast<std::uint16_t>((value - 2048) * 16);
            raw.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            raw.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
    }
    const std::string file = directory + "/count.raw";
    writeFile(file, raw);
    const struct {
        const char* name;
        std::vector<std::string> command;
        bool restartFirst;
    } cases[] = {
        {"aplay -D default (ALSA's pulse plugin)",
         {"aplay", "-q", "-D", "default", "-t", "raw", "-f", "S16_LE", "-r", "22050", "-c", "2",
          file},
         false},
        {"paplay",
         {"paplay", "--raw", "--format=s16le", "--rate=22050", "--channels=2", file},
         false},
        {"aplay after the server was killed and started again",
         {"aplay", "-q", "-D", "default", "-t", "raw", "-f", "S16_LE", "-r", "22050", "-c", "2",
          file},
         true},
    };
    // The server's own scheduling can drop a quantum when the machine is
    // loaded, for these players too: such a failure is the server's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.restartFirst) {
            ASSERT_NO_FATAL_FAILURE(control("kill"));
            control("start");
            if (HasFatalFailure()) {
                // A server that cannot start again is the server's trouble.
                serverFaults.push_back(kind + ": the server did not start again");
                return;
            }
        }
        const auto began = Clock::now();
        Recorder recorder(directory + "/recorded.raw");
        ASSERT_NO_FATAL_FAILURE(recorder.start());
        const double ready = secondsSince(began);
        const Child player = spawn(c.command, directory + "/out.txt", directory + "/err.txt");
        ASSERT_GT(player.pid, 0);
        ASSERT_EQ(awaitExit(player.pid, 15.0), 0) << readText(player.err);
        const double played = secondsSince(began) - ready;
        const std::vector<Stretch> runs = stretchesOf(recorder.stop());
        std::printf("[ %s ] %s: recorder ready after %.2f s, 2 s of sound played in %.2f s, %s\n",
                    kind.c_str(), c.name, ready, played, describe(runs).c_str());
        expectTrackFrames(runs, 0, frames, c.name);
    }
}

// --- The player --------------------------------------------------------------

TEST_F(SoundServer, PlayerDeliversTheSamplesOfTheFileCapture) {
    const std::size_t blocks = 40; // about five seconds
    const std::string bundle = writeBundle(directory, blocks);

    const std::string captureFile = directory + "/captured.raw";
    const ProgramRun captured = runProgram(
        ZELVOR_PLAYER, {bundle, "0"},
        {{"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + captureFile}, 60});
    ASSERT_EQ(captured.status, 0) << lastOf(captured.out) << captured.err;
    const Samples capture = samplesFromBytes(readFile(captureFile));
    ASSERT_EQ(static_cast<long>(capture.size()), 2 * playedFrames(blocks));
    expectNoUnderruns(1);

    Recorder recorder(directory + "/recorded.raw");
    ASSERT_NO_FATAL_FAILURE(recorder.start());
    const Child player = startPlayer(bundle);
    ASSERT_GT(player.pid, 0);
    const int status = awaitExit(player.pid, 30.0);
    const Samples recording = recorder.stop();

    EXPECT_EQ(status, 0) << lastOf(readText(player.out));
    EXPECT_EQ(readText(player.err), "");
    expectNoUnderruns(1);
    // The capture is the track's frames 0 .. playedFrames - 1, so a sink
    // that got other samples got other frames of the track.
    const std::vector<Stretch> runs = stretchesOf(recording);
    if (trimmed(recording) != trimmed(capture)) {
        const bool everyFrame =
            runs.size() == 1 && runs[0].from == 0 && runs[0].length == playedFrames(blocks);
        EXPECT_FALSE(everyFrame) << "every frame arrived, but changed on the way";
        if (!everyFrame) {
            expectTrackFrames(runs, 0, playedFrames(blocks), "the sink against the capture");
        }
    }
}

TEST_F(SoundServer, ShortTracksEndWithinHalfASecondOfTheirLastSample) {
    // Shorter than the ring of buffers, about as long, and longer.
    for (const std::size_t blocks : {12u, 30u, 45u}) {
        const long frames = playedFrames(blocks);
        SCOPED_TRACE(std::to_string(blocks) + " blocks, " + std::to_string(frames / Rate) + " s");
        const std::string bundle = writeBundle(directory, blocks);
        Recorder recorder(directory + "/recorded.raw");
        ASSERT_NO_FATAL_FAILURE(recorder.start());

        const auto started = Clock::now();
        const Child player = startPlayer(bundle);
        ASSERT_GT(player.pid, 0);
        const int status = awaitExit(player.pid, frames / Rate + 20.0);
        const double took = secondsSince(started);
        const std::vector<Stretch> runs = stretchesOf(recorder.stop());

        std::printf("[ %s ] %.2f s of sound: the player exited after %.2f s\n", kind.c_str(),
                    frames / Rate, took);
        EXPECT_EQ(status, 0);
        const std::string out = readText(player.out);
        EXPECT_EQ(out.find("still full"), std::string::npos) << lastOf(out);
        EXPECT_EQ(readText(player.err), "");
        EXPECT_LE(took, frames / Rate + 0.5) << "the end of the track was not recognised in time";
        expectNoUnderruns(1);
        if (!exact) {
            continue; // a resampling server: the samples cannot be compared
        }
        expectTrackFrames(runs, 0, frames, std::to_string(blocks) + " blocks");
    }
}

// --- Keys on a terminal ------------------------------------------------------

using Terminal = PtySession;

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const std::size_t at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

TEST_F(SoundServer, KeyStopsWithin250Milliseconds) {
    constexpr int Stops = 50;
    constexpr double Limit = 0.250;
    const std::string bundle = writeBundle(directory, 60); // about seven seconds
    std::mt19937 random(12);
    // Any moment of the first 1.6 s of sound, where the ring is still filling,
    // and past it.
    std::uniform_real_distribution<double> moment(0.0, 1.6);

    std::vector<double> latencies;
    std::string slow;
    int exits = 0;
    for (int stop = 0; stop < Stops; ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        Terminal terminal;
        terminal.pid = forkpty(&terminal.master, nullptr, nullptr, nullptr);
        if (terminal.pid == 0) {
            execl(ZELVOR_PLAYER, ZELVOR_PLAYER, bundle.c_str(), "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(terminal.pid, 0);
        terminal.slave = open(ptsname(terminal.master), O_RDWR | O_NOCTTY);

        const auto until = Clock::now() + 10s;
        while (terminal.screen.find("Playing:") == std::string::npos && Clock::now() < until) {
            readScreen(terminal, 10);
        }
        ASSERT_NE(terminal.screen.find("Playing:"), std::string::npos) << lastOf(terminal.screen);
        const auto wait = std::chrono::duration<double>(moment(random));
        const auto pressAt = Clock::now() + wait;
        while (Clock::now() < pressAt) {
            readScreen(terminal, 5);
        }
        const auto pressed = Clock::now();
        ASSERT_EQ(write(terminal.master, "x", 1), 1);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(terminal.pid, &status, WNOHANG)) == 0 &&
               Clock::now() - pressed < 5s) {
            readScreen(terminal, 1);
        }
        const double took = secondsSince(pressed);
        if (ended == 0) {
            kill(terminal.pid, SIGKILL);
            waitpid(terminal.pid, &status, 0);
            ADD_FAILURE() << "no exit within 5 s of the key (killed)";
        }
        readScreen(terminal, 20);
        exits += WIFEXITED(status) ? 1 : 0;
        latencies.push_back(took);
        if (took > Limit) {
            char line[96];
            std::snprintf(line, sizeof line, "\n  key %.3f s into the sound: stopped after %.3f s",
                          wait.count(), took);
            slow += line;
        }

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lastOf(terminal.screen);
        EXPECT_EQ(terminal.screen.find("still full"), std::string::npos) << lastOf(terminal.screen);
        EXPECT_EQ(unreadKeys(terminal), 0) << "keys left unread";
        EXPECT_EQ(terminalSettingsLeftOff(terminal), "");
        closeTerminal(terminal);
    }
    std::printf("[ %s ] %d key stops, key to exit: median %.3f s, 99th percentile %.3f s, "
                "maximum %.3f s\n",
                kind.c_str(), Stops, percentile(latencies, 0.5), percentile(latencies, 0.99),
                percentile(latencies, 1.0));
    EXPECT_TRUE(slow.empty()) << "stops slower than " << Limit << " s:" << slow;
    expectNoUnderruns(exits);
}

// --- A server that goes away -----------------------------------------------

TEST_F(SoundServer, PlaybackGoesOnWhenTheServerComesBack) {
    const std::size_t blocks = 100; // about twelve seconds
    const long frames = playedFrames(blocks);
    const std::string bundle = writeBundle(directory, blocks);
    Recorder before(directory + "/before.raw");
    ASSERT_NO_FATAL_FAILURE(before.start());
    const Child player = startPlayer(bundle);
    ASSERT_GT(player.pid, 0);
    std::this_thread::sleep_for(3s);

    // Kill it, keep the player out until a new server and its recorder are
    // up, then let it back in.
    control("close");
    control("kill");
    const auto killed = Clock::now();
    before.forget();
    std::this_thread::sleep_for(1s);
    control("start", {"--closed"});
    if (HasFatalFailure()) {
        // The harness could not bring a new server up (PipeWire now and then
        // exits while it starts again on this machine): the server's
        // trouble, and the player is never asked to come back.
        serverFaults.push_back(kind + ": the server did not start again");
        kill(player.pid, SIGKILL);
        awaitExit(player.pid, 5.0);
        return;
    }
    Recorder after(directory + "/after.raw");
    ASSERT_NO_FATAL_FAILURE(after.start());
    control("open");
    const double gap = secondsSince(killed);

    bool timedOut = false;
    const int status = awaitExit(player.pid, frames / Rate + 20.0, &timedOut);
    const std::vector<Stretch> heardBefore = stretchesOf(before.stop(0ms));
    const std::vector<Stretch> heardAfter = stretchesOf(after.stop());
    std::printf("[ %s ] server down for %.2f s\n  before: %s\n  after: %s\n", kind.c_str(), gap,
                describe(heardBefore).c_str(), describe(heardAfter).c_str());

    EXPECT_FALSE(timedOut) << "the player did not end";
    EXPECT_EQ(status, 0) << lastOf(readText(player.out));
    EXPECT_EQ(readText(player.err), "");
    // The server's death reaches the player as the one underrun it counts
    // (on both servers); any more are the player's.
    const UnderrunReports reports = takeUnderrunReports();
    std::printf("[ %s ] the player counted %llu underruns\n", kind.c_str(),
                static_cast<unsigned long long>(reports.underruns));
    EXPECT_EQ(reports.runs, 1) << "the player did not report its underruns";
    EXPECT_LE(reports.underruns, 1u) << "the player ran dry after the server came back";
    // A PipeWire killed in the middle of a quantum may leave its monitor
    // holding one frame for the rest of it; single frames after the track's
    // stretches are that, not the player's.
    std::vector<Stretch> played = heardBefore;
    while (played.size() > 1 && played.back().length <= 1) {
        played.pop_back();
    }
    ASSERT_FALSE(played.empty()) << "nothing heard before the kill";
    const long lastBefore = played.back().from + played.back().length - 1;
    if (played.size() != 1 || played[0].from != 0) {
        expectTrackFrames(played, 0, lastBefore + 1, "before the kill");
        return;
    }
    // A server that has just come back may still fall behind now and then
    // and fill a quantum with silence (PipeWire on a virtual machine whose
    // timers wake late does), and may hold a last short piece back until the
    // player pushes it out; what matters here is that the track goes on with
    // nothing skipped or played twice, so stretches that continue each other
    // count as one.
    std::vector<Stretch> continued;
    for (const Stretch& stretch : heardAfter) {
        if (!continued.empty() && continued.back().from + continued.back().length == stretch.from) {
            continued.back().length += stretch.length;
        } else {
            continued.push_back(stretch);
        }
    }
    ASSERT_FALSE(continued.empty()) << "nothing heard after the restart";
    if (continued.size() != 1) {
        expectTrackFrames(continued, continued[0].from, frames - continued[0].from,
                          "after the restart, the track to its end without a skip", true);
        return;
    }
    // It goes on from the buffer that was playing: at most that buffer is
    // heard again, and no more is skipped than the dead server held (the
    // player's 750 ms device buffer) and a little more.
    EXPECT_GT(continued[0].from, lastBefore - BatchFrames);
    EXPECT_LE(continued[0].from, lastBefore + static_cast<long>(0.85 * Rate))
        << "skipped " << (continued[0].from - lastBefore) / Rate << " s of the track";
    EXPECT_EQ(continued[0].from + continued[0].length, frames) << "did not play to the end";
}

TEST_F(SoundServer, ALostServerEndsPlaybackWithOneLineAndStatus1) {
    const std::string bundle = writeBundle(directory, 300); // about 37 seconds
    const Child player = startPlayer(bundle);
    ASSERT_GT(player.pid, 0);
    std::this_thread::sleep_for(2s);
    control("kill");
    const auto killed = Clock::now();

    bool timedOut = false;
    const int status = awaitExit(player.pid, 20.0, &timedOut);
    const double took = secondsSince(killed);
    std::printf("[ %s ] the player exited %.2f s after the server was killed\n", kind.c_str(),
                took);
    const std::string out = readText(player.out);
    const std::string message = "Audio device lost...\n";
    EXPECT_FALSE(timedOut) << "the player did not end within 20 s";
    EXPECT_EQ(status, 1) << lastOf(out);
    EXPECT_LE(took, 11.0);
    EXPECT_EQ(countOf(out, message), 1u) << lastOf(out);
    EXPECT_TRUE(out.ends_with(message)) << lastOf(out);
    EXPECT_EQ(readText(player.err), "");
    // The server's death reaches the player as the one underrun it counts;
    // any more are the player's.
    const UnderrunReports reports = takeUnderrunReports();
    EXPECT_EQ(reports.runs, 1) << "the player did not report its underruns";
    EXPECT_LE(reports.underruns, 1u) << "the player ran dry before the server went away";
    std::printf("[ %s ] the player counted %llu underruns\n", kind.c_str(),
                static_cast<unsigned long long>(reports.underruns));
}

} // namespace
