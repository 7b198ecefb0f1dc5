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
// server runs each test on each server it suits.) The tracks count their
// own frames (server_support.h).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

class SoundServer : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        ASSERT_FALSE(harness("ZELVOR_SOUND_DIR").empty());
        kind = harness("ZELVOR_SOUND_KIND");
        exact = harness("ZELVOR_SOUND_EXACT") == "1";
    }

    // The player on the track, with standard output and error in files.
    Child startPlayer(const std::string& bundle) {
        return spawn({ZELVOR_PLAYER, bundle, "0"}, directory + "/out.txt", directory + "/err.txt");
    }

    std::string directory;
    std::string kind;
    bool exact = true; // the sink's monitor gets the client's samples unchanged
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
    // loaded; the harness is sound when some attempt delivers every sample.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string glitches;
        bool delivered = false;
        for (int attempt = 1; attempt <= 3 && !delivered; ++attempt) {
            if (c.restartFirst) {
                ASSERT_NO_FATAL_FAILURE(control("kill"));
                ASSERT_NO_FATAL_FAILURE(control("start"));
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
            delivered = runs.size() == 1 && runs[0].from == 0 && runs[0].length == frames;
            std::printf("[ %s ] %s, attempt %d: recorder ready after %.2f s, 2 s of sound played "
                        "in %.2f s, %s\n",
                        kind.c_str(), c.name, attempt, ready, played,
                        delivered ? "every sample arrived" : describe(runs).c_str());
            if (!delivered) {
                glitches += "\n attempt " + std::to_string(attempt) + ": " + describe(runs);
            }
        }
        EXPECT_TRUE(delivered) << "no attempt delivered every sample exactly:" << glitches;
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

    Recorder recorder(directory + "/recorded.raw");
    ASSERT_NO_FATAL_FAILURE(recorder.start());
    const Child player = startPlayer(bundle);
    ASSERT_GT(player.pid, 0);
    const int status = awaitExit(player.pid, 30.0);
    const Samples recording = recorder.stop();

    EXPECT_EQ(status, 0) << lastOf(readText(player.out));
    EXPECT_EQ(readText(player.err), "");
    const Samples heard = trimmed(recording);
    EXPECT_TRUE(heard == trimmed(capture))
        << "the sink got other samples than the file capture: " << describe(stretchesOf(recording))
        << "\nthe capture has track frames 0.." << playedFrames(blocks) - 1;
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
        if (!exact) {
            continue; // a resampling server: the samples cannot be compared
        }
        ASSERT_EQ(runs.size(), 1u) << describe(runs);
        EXPECT_EQ(runs[0].from, 0);
        EXPECT_EQ(runs[0].length, frames) << "the last samples did not reach the sink";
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
    // A PipeWire killed in the middle of a quantum may leave its monitor
    // holding one frame for the rest of it; single frames after the track's
    // stretch are that, not the player's.
    ASSERT_FALSE(heardBefore.empty()) << "nothing heard before the kill";
    const bool onlyHeldFramesAfter =
        std::all_of(heardBefore.begin() + 1, heardBefore.end(),
                    [](const Stretch& stretch) { return stretch.length <= 1; });
    ASSERT_TRUE(onlyHeldFramesAfter) << "before the kill: " << describe(heardBefore);
    EXPECT_EQ(heardBefore[0].from, 0);
    const long lastBefore = heardBefore[0].from + heardBefore[0].length - 1;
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
    ASSERT_EQ(continued.size(), 1u)
        << "after the restart, the track to its end without a skip: " << describe(heardAfter);
    // It goes on from the buffer that was playing: at most that buffer is
    // heard again, and what the dead server held is not skipped for long.
    EXPECT_GT(continued[0].from, lastBefore - BatchFrames);
    EXPECT_LE(continued[0].from, lastBefore + static_cast<long>(0.5 * Rate))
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
}

} // namespace
