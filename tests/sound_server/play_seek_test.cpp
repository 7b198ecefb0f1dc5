// zelvor-play's seeks through a sound server, in real time: keys on its
// terminal move the sound, and the sink's monitor, recorded, shows when the
// new position is heard. Run under the server harness, for example:
//
//   tests/support/sound_server/with-sound-server pulse-rewinds --
//   build/ci/tests/sound_server/play_seek_tests
//
// (ctest -L server runs it on PulseAudio's null sink as it comes, with
// rewinds, and on PipeWire; bench/seek-latency measures other players the
// same way.)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/sound_server/server_support.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"

namespace {

using namespace std::chrono_literals;

constexpr double Limit = 0.150;
constexpr int Seeks = 20;
// Where the new sound begins, against what was heard at the key: the time
// heard that the seek starts from is the server's latency, not a guess. The
// server reports it per quantum of its graph (PipeWire's: 46 ms here), and
// the recording is placed on the clock within about as much.
constexpr double TargetTolerance = 0.150;
// One key and what it should do: move by seconds from the frame heard,
// or (restart) go to the start of the track.
struct Action {
    const char* name;
    const char* bytes;
    double seconds;
    bool restart;
};
constexpr Action Forward{"right (+10 s)", "\033[C", 10, false};
constexpr Action Back{"left (-10 s)", "\033[D", -10, false};
constexpr Action Restart{"b (start of the track)", "b", 0, true};

// A server that falls behind fills whole quanta of its graph with silence
// (PipeWire's here: the harness keeps it at 1024 frames); PulseAudio's
// null sink renders what it missed late instead.
long serverQuantum(const std::string& kind) {
    return kind.starts_with("pipewire") ? 1024 : 0;
}

struct Seek {
    const Action* action;
    double at; // the key, on the test's clock
    MoveHeard heard;
    std::string server; // why the server, not the player, made it slow
};

// zelvor-play on a terminal, with the sink's monitor recorded and the
// recording's arrivals watched, on the test's clock.
class PlaySeek : public testing::Test {
  protected:
    void SetUp() override {
        kind = harness("ZELVOR_SOUND_KIND");
        ASSERT_FALSE(kind.empty());
        directory = makeTempDir();
    }

    void start(std::size_t blocks, const char* gain = "album") {
        const std::string bundle = writeBundle(directory, blocks);
        recorder = std::make_unique<Recorder>(directory + "/recorded.raw");
        ASSERT_NO_FATAL_FAILURE(recorder->start());
        origin = Clock::now();
        underrunFile = directory + "/underruns";
        terminal.pid = forkpty(&terminal.master, nullptr, nullptr, nullptr);
        if (terminal.pid == 0) {
            setenv("ZELVOR_UNDERRUN_FILE", underrunFile.c_str(), 1);
            setenv("XDG_STATE_HOME", (directory + "/state").c_str(), 1);
            execl(ZELVOR_PLAY, ZELVOR_PLAY, "--gain", gain, bundle.c_str(), "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(terminal.pid, 0);
        terminal.slave = open(ptsname(terminal.master), O_RDWR | O_NOCTTY);
    }

    void waitWatching(double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            watchArrivals(arrivals, recorder->path(), secondsSince(origin));
            readScreen(terminal, 0);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Runs busctl on the session bus, watching the recording meanwhile;
    // its exit status (-1: it did not end within 5 s), output in out.
    int busctl(const std::vector<std::string>& arguments, std::string& out) {
        std::vector<std::string> command{"busctl", "--user"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const Child call = spawn(command, directory + "/busctl.out", directory + "/busctl.err");
        EXPECT_GT(call.pid, 0);
        const double began = secondsSince(origin);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(call.pid, &status, WNOHANG)) == 0 &&
               secondsSince(origin) < began + 5) {
            waitWatching(0.001);
        }
        if (ended == 0) {
            kill(call.pid, SIGKILL);
            waitpid(call.pid, &status, 0);
            return -1;
        }
        out = readText(call.out) + readText(call.err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Types bytes on the terminal; when, on the test's clock.
    double press(const char* bytes) {
        watchArrivals(arrivals, recorder->path(), secondsSince(origin));
        const auto length = static_cast<ssize_t>(std::strlen(bytes));
        EXPECT_EQ(write(terminal.master, bytes, std::strlen(bytes)), length);
        return secondsSince(origin);
    }

    // Quits the player; what the sink's monitor recorded, as track positions.
    std::vector<long> finish() {
        press("q");
        int status = 0;
        const auto until = Clock::now() + 5s;
        while (waitpid(terminal.pid, &status, WNOHANG) == 0 && Clock::now() < until) {
            readScreen(terminal, 5);
        }
        if (Clock::now() >= until) {
            kill(terminal.pid, SIGKILL);
            waitpid(terminal.pid, &status, 0);
            ADD_FAILURE() << "no exit within 5 s of q (killed)";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lastOf(terminal.screen);
        closeTerminal(terminal);
        const std::string counted = readText(underrunFile);
        EXPECT_FALSE(counted.empty()) << "zelvor-play did not say how often its output ran dry";
        ranDry = counted.empty() ? -1 : std::stol(counted);
        return positionsOf(recorder->stop(300ms));
    }

    std::string kind;
    std::string directory;
    std::string underrunFile;
    // Times zelvor-play's output ran dry while playing, as it counted them
    // at exit (finish). Silence the player made by writing late is never
    // the server's: a test fails on it at once, whatever the recording
    // looks like.
    long ranDry = -1;

    // PulseAudio tells a stream it ran dry exactly when a gap is heard;
    // PipeWire's pulse server also tells it a few times a second while the
    // monitor records every frame in order, so there only the recording
    // says whether the player fell behind.
    bool serverTellsGaps() const { return kind.starts_with("pulse"); }
    void expectNoGapOfOurs() const {
        if (serverTellsGaps()) {
            EXPECT_EQ(ranDry, 0) << "zelvor-play's own output ran dry while playing";
        }
    }
    std::unique_ptr<Recorder> recorder;
    Clock::time_point origin;
    std::vector<Arrival> arrivals;
    PtySession terminal;
};

TEST_F(PlaySeek, NewPositionHeardWithin150Milliseconds) {
    // About 100 s: room for the seeks forward.
    ASSERT_NO_FATAL_FAILURE(start(810));
    std::vector<Seek> seeks;
    const Action* const order[] = {&Forward, &Back, &Forward, &Restart};
    std::mt19937 random(29);
    std::uniform_real_distribution<double> pause(0.6, 1.0);
    waitWatching(1.5);
    for (int i = 0; i < Seeks; ++i) {
        const Action* const action = order[i % 4];
        seeks.push_back({action, press(action->bytes), {}, {}});
        waitWatching(pause(random));
    }
    const std::vector<long> positions = finish();
    expectNoGapOfOurs();
    const long quantum = serverQuantum(kind);

    std::string ours;
    std::vector<double> latencies;
    for (std::size_t s = 0; s < seeks.size(); ++s) {
        Seek& seek = seeks[s];
        SCOPED_TRACE("seek " + std::to_string(s) + ", " + seek.action->name);
        seek.heard = moveHeard(positions, arrivals, seek.at);
        const MoveHeard& heard = seek.heard;
        if (!heard.found) {
            ADD_FAILURE() << heard.problem;
            continue;
        }
        const double target = seek.action->restart
                                  ? 0.0
                                  : std::max(0.0, static_cast<double>(heard.heardAtAsk) / Rate +
                                                      seek.action->seconds);
        const double landed = static_cast<double>(heard.landedAt) / Rate;
        const bool wholeQuanta =
            quantum > 0 && heard.silentFrames >= quantum &&
            std::abs(heard.silentFrames - heard.silentFrames / quantum * quantum) <= 2;
        if (std::abs(landed - target) > TargetTolerance && wholeQuanta &&
            std::abs(landed - static_cast<double>(heard.heardAtAsk) / Rate) < 0.25) {
            // Whole quanta of silence and then the old position going on:
            // the server dropped sound just before the key, which hides
            // where the seek was heard. The player writes no silence of its
            // own, and never goes on from where it was after a seek.
            seek.server = std::to_string(heard.silentFrames / quantum) +
                          " quantum(s) of silence from the server before the key";
            continue;
        }
        latencies.push_back(heard.latency);
        EXPECT_NEAR(landed, target, TargetTolerance)
            << "the seek did not start from the frame heard at the key";
        if (heard.latency <= Limit) {
            continue;
        }
        // Slow: the server's when it left whole quanta silent and the new
        // sound came in time without them; anything else is ours.
        if (quantum > 0 && heard.silentFrames >= quantum &&
            std::abs(heard.silentFrames - heard.silentFrames / quantum * quantum) <= 2 &&
            heard.latency - static_cast<double>(heard.silentFrames) / Rate <= Limit) {
            seek.server = std::to_string(heard.silentFrames / quantum) +
                          " quantum(s) of silence from the server";
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "\n  %s at %.3f s: new position after %.3f s (%ld frames of silence)",
                      seek.action->name, seek.at, heard.latency, heard.silentFrames);
        ours += line;
    }

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("[ %s ] %zu seeks, key to the new position at the sink: median %.3f s, "
                "maximum %.3f s\n",
                kind.c_str(), sorted.size(), sorted[sorted.size() / 2], sorted.back());
    for (const Seek& seek : seeks) {
        std::printf("  %-24s %.3f s (%.3f s silent)  heard %.3f s -> %.3f s%s%s\n",
                    seek.action->name, seek.heard.latency,
                    static_cast<double>(seek.heard.silentFrames) / Rate,
                    static_cast<double>(seek.heard.heardAtAsk) / Rate,
                    static_cast<double>(seek.heard.landedAt) / Rate,
                    seek.server.empty() ? "" : "  ", seek.server.c_str());
    }
    EXPECT_TRUE(ours.empty()) << "seeks slower than " << Limit << " s by the player:" << ours;
    const auto servers = std::count_if(seeks.begin(), seeks.end(),
                                       [](const Seek& seek) { return !seek.server.empty(); });
    EXPECT_LE(servers, Seeks / 4) << "the server dropped sound too often to measure the player";
}

// A pause holds the sound in the server (corked) and a resume plays it on:
// it stops and comes back soon after each key, with no frame lost or
// played twice.
TEST_F(PlaySeek, PauseStopsAndResumesWhereItStopped) {
    constexpr int Pauses = 6;
    constexpr double Hold = 0.8;
    ASSERT_NO_FATAL_FAILURE(start(400)); // about 50 s
    std::vector<std::pair<double, double>> keys;
    waitWatching(1.5);
    for (int i = 0; i < Pauses; ++i) {
        const double paused = press(" ");
        waitWatching(Hold);
        keys.emplace_back(paused, press(" "));
        waitWatching(0.7);
    }
    const std::vector<long> positions = finish();
    expectNoGapOfOurs();
    const long frames = static_cast<long>(positions.size());
    const auto at = [&](long f) { return positions[static_cast<std::size_t>(f)]; };
    // A resampling server's filter blurs a few frames at the edges of the
    // silence.
    const long tolerance = harness("ZELVOR_SOUND_EXACT") == "1" ? 0 : 64;
    const long holdFrames = static_cast<long>(Hold / 2 * Rate);

    for (std::size_t p = 0; p < keys.size(); ++p) {
        SCOPED_TRACE("pause " + std::to_string(p));
        const auto [paused, resumed] = keys[p];
        const double start = recordingStart(arrivals, paused - 0.5, paused);
        long f = std::clamp(static_cast<long>((paused - start) * Rate), 0L, frames);
        // The sound stops where a long silence begins.
        const auto silentFrom = [&](long from) {
            for (long i = 0; i < holdFrames; ++i) {
                if (from + i >= frames || at(from + i) >= 0) {
                    return false;
                }
            }
            return true;
        };
        while (f < frames && !silentFrom(f)) {
            ++f;
        }
        ASSERT_LT(f, frames) << "the sound did not stop";
        long last = f - 1;
        while (last >= 0 && at(last) < 0) {
            --last;
        }
        ASSERT_GE(last, 0);
        const double stopped = start + static_cast<double>(last + 1) / Rate - paused;
        long back = f;
        while (back < frames && at(back) < 0) {
            ++back;
        }
        ASSERT_LT(back, frames) << "the sound did not come back";
        // Where the sound was and is, from the nearest frames to trust.
        long before = last - 1;
        while (before >= 0 && !steadyAt(positions, before)) {
            --before;
        }
        long after = back;
        while (after < frames && !steadyAt(positions, after)) {
            ++after;
        }
        ASSERT_TRUE(before >= 0 && after < frames) << "no frames to trust around the pause";
        const long lastHeard = at(before) + (last - before);
        const long firstAgain = at(after) - (after - back);
        const double again = recordingStart(arrivals, resumed - 0.5, resumed);
        const double resumedAfter = again + static_cast<double>(back) / Rate - resumed;
        std::printf("[ %s ] pause %zu: silent %.3f s after the key, sound %.3f s after the "
                    "resume, track frame %ld then %ld\n",
                    kind.c_str(), p, stopped, resumedAfter, lastHeard, firstAgain);
        EXPECT_LE(stopped, Limit) << "the sound went on after the pause";
        EXPECT_LE(resumedAfter, Limit) << "the sound came back late";
        EXPECT_LE(std::abs(firstAgain - (lastHeard + 1)), tolerance)
            << "the resume did not go on from the frame heard last";
    }
}

// A Volume set through MPRIS is heard at once, not after what the server
// holds: the recording's frames stop counting one by one where the level
// drops, and count again where it comes back. Timed from the call. Needs a
// session bus of its own (ctest runs it under dbus-run-session).
TEST_F(PlaySeek, VolumeHeardWithin150Milliseconds) {
    ASSERT_EQ(harness("ZELVOR_SOUND_EXACT"), "1") << "run on a server that passes samples exactly";
    constexpr int Changes = 8;
    ASSERT_NO_FATAL_FAILURE(start(400, "off")); // about 50 s, of which 12 are played
    // The calls go over a connection made before, as a desktop panel's do:
    // starting a program per call would time the program's start.
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0) << "no session bus";
    const std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> held(
        bus, &sd_bus_flush_close_unref);
    waitWatching(1.5);
    std::vector<std::pair<double, double>> asks; // the call, and its answer
    for (int i = 0; i < Changes; ++i) {
        watchArrivals(arrivals, recorder->path(), secondsSince(origin));
        const double asked = secondsSince(origin);
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        const int set = sd_bus_set_property(
            bus, "org.mpris.MediaPlayer2.zelvorplay", "/org/mpris/MediaPlayer2",
            "org.mpris.MediaPlayer2.Player", "Volume", &failure, "d", i % 2 == 0 ? 0.5 : 1.0);
        const std::string message = failure.message != nullptr ? failure.message : "";
        sd_bus_error_free(&failure);
        ASSERT_GE(set, 0) << message;
        asks.emplace_back(asked, secondsSince(origin));
        // Longer than what a server holds: each change is heard before the
        // next is asked.
        waitWatching(1.3);
    }
    const std::vector<long> positions = finish();
    const long frames = static_cast<long>(positions.size());
    const auto at = [&](long f) { return positions[static_cast<std::size_t>(f)]; };
    // At full volume every frame follows the one before; at half volume
    // about every other one does not.
    const auto follows = [&](long f) { return f > 0 && at(f) >= 0 && at(f) == at(f - 1) + 1; };

    std::vector<double> latencies;
    for (std::size_t i = 0; i < asks.size(); ++i) {
        const bool lower = i % 2 == 0;
        SCOPED_TRACE(std::string("change ") + std::to_string(i) + (lower ? " to 0.5" : " to 1.0"));
        const auto [asked, answered] = asks[i];
        const double start = recordingStart(arrivals, asked - 0.5, asked);
        ASSERT_LT(start, 1e29) << "nothing recorded before the call";
        long f = std::clamp(static_cast<long>((asked - start - 0.05) * Rate), 1L, frames);
        // The level before the call is still the one asked before it.
        ASSERT_EQ(steadyAt(positions, f), lower) << "the change before was not heard yet";
        if (lower) {
            while (f < frames && steadyAt(positions, f)) {
                ++f;
            }
            while (f < frames && follows(f)) {
                ++f;
            }
        } else {
            while (f < frames && !steadyAt(positions, f)) {
                ++f;
            }
        }
        ASSERT_LT(f, frames) << "the level did not change";
        const double heard = start + static_cast<double>(f) / Rate - asked;
        latencies.push_back(heard);
        std::printf("[ %s ] volume %s: heard %.3f s after the call (answered after %.3f s)\n",
                    kind.c_str(), lower ? "1.0 -> 0.5" : "0.5 -> 1.0", heard, answered - asked);
        EXPECT_LE(heard, Limit) << "the volume change was heard late";
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("[ %s ] %zu volume changes, call to level heard: median %.3f s, maximum %.3f s\n",
                kind.c_str(), latencies.size(), latencies[latencies.size() / 2], latencies.back());
}

// The position kept at exit, and the one MPRIS reads after a pause, is
// the frame after the last one heard, on every way out: q and Escape while
// playing, SIGTERM and Ctrl-C's SIGINT, and q or SIGTERM after a pause.
TEST_F(PlaySeek, TheFrameKeptIsTheFrameHeard) {
    ASSERT_EQ(harness("ZELVOR_SOUND_EXACT"), "1") << "run on a server that passes samples exactly";
    constexpr long Tolerance = 441; // 20 ms
    const struct {
        const char* name;
        bool pause;
        const char* key; // none: the signal
        int signal;
    } ways[] = {
        {"q", false, "q", 0},
        {"Escape", false, "\033", 0},
        {"SIGTERM", false, nullptr, SIGTERM},
        {"SIGINT", false, nullptr, SIGINT},
        {"q after a pause", true, "q", 0},
        {"SIGTERM after a pause", true, nullptr, SIGTERM},
    };
    std::mt19937 random(41);
    std::uniform_real_distribution<double> playFor(1.2, 2.2);
    std::vector<std::string> lines;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        std::filesystem::remove_all(directory + "/state");
        arrivals.clear();
        ASSERT_NO_FATAL_FAILURE(start(400, "off"));
        waitWatching(playFor(random));
        long position = -1; // MPRIS's, in frames, after the pause
        if (way.pause) {
            press(" ");
            waitWatching(0.05);
            std::string out;
            ASSERT_EQ(
                busctl({"get-property", "org.mpris.MediaPlayer2.zelvorplay",
                        "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Position"},
                       out),
                0)
                << out;
            ASSERT_EQ(out.rfind("x ", 0), 0u) << out;
            position = std::lround(std::stod(out.substr(2)) * Rate / 1e6);
            waitWatching(0.5);
        }
        if (way.key != nullptr) {
            press(way.key);
        } else {
            ASSERT_EQ(kill(terminal.pid, way.signal), 0);
        }
        int status = 0;
        const auto until = Clock::now() + 5s;
        while (waitpid(terminal.pid, &status, WNOHANG) == 0 && Clock::now() < until) {
            readScreen(terminal, 5);
        }
        ASSERT_LT(Clock::now(), until) << "no exit within 5 s";
        closeTerminal(terminal);
        const std::vector<long> positions = positionsOf(recorder->stop(300ms));
        const auto at = [&](long f) { return positions[static_cast<std::size_t>(f)]; };
        long last = static_cast<long>(positions.size()) - 1;
        while (last >= 0 && at(last) < 0) {
            --last;
        }
        long before = last - 1;
        while (before >= 0 && !steadyAt(positions, before)) {
            --before;
        }
        ASSERT_GE(before, 0) << "nothing was heard";
        const long next = at(before) + (last - before) + 1;

        std::vector<std::string> files;
        for (const auto& entry :
             std::filesystem::directory_iterator(directory + "/state/zelvor-play")) {
            files.push_back(entry.path());
        }
        ASSERT_EQ(files.size(), 1u);
        const std::string text = readText(files[0]);
        const std::size_t line = text.find("\nframe ");
        ASSERT_NE(line, std::string::npos) << text;
        const long kept = std::stol(text.substr(line + 7));
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "[ %s ] %-22s kept frame %ld, next frame to hear %ld: %+.1f ms", kind.c_str(),
                      way.name, kept, next, static_cast<double>(kept - next) * 1000 / Rate);
        lines.push_back(figures);
        if (position >= 0) {
            std::snprintf(figures, sizeof figures, "; MPRIS Position after the pause: %+.1f ms",
                          static_cast<double>(position - next) * 1000 / Rate);
            lines.back() += figures;
            EXPECT_NEAR(position, next, Tolerance) << "the Position after a pause";
        }
        EXPECT_NEAR(kept, next, Tolerance) << "the frame kept";
    }
    for (const std::string& line : lines) {
        std::printf("%s\n", line.c_str());
    }
}

// The count the tests above rely on sees a gap the player causes: stopped
// for a second (as a machine too busy to run it would), it counts the
// output running dry, and a server with nothing queued plays silence.
TEST_F(PlaySeek, APlayerThatFellBehindCountsItsOwnUnderrun) {
    if (!serverTellsGaps()) {
        GTEST_SKIP() << kind << " tells of gaps that are not heard";
    }
    ASSERT_NO_FATAL_FAILURE(start(120));
    waitWatching(1.5);
    ASSERT_EQ(kill(terminal.pid, SIGSTOP), 0);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(kill(terminal.pid, SIGCONT), 0);
    waitWatching(1.0);
    finish();
    EXPECT_GE(ranDry, 1) << "a second without writing went uncounted";
}

// The last frames written are heard before the player leaves, also when
// they are all there is: a track shorter than what the server asks for at
// once is written, started and drained in one go.
TEST(PlayServer, ATrackIsHeardToItsLastFrame) {
    ASSERT_EQ(harness("ZELVOR_SOUND_EXACT"), "1") << "run on a server that passes samples exactly";
    const std::string directory = makeTempDir();
    for (const std::size_t blocks : {1u, 3u, 12u}) {
        const long frames = static_cast<long>((blocks * BlockBytes - 8) / 3);
        SCOPED_TRACE(std::to_string(blocks) + " blocks, " + std::to_string(frames) + " frames");
        const std::string bundle = writeBundle(directory, blocks);
        Recorder recorder(directory + "/recorded.raw");
        ASSERT_NO_FATAL_FAILURE(recorder.start());
        const ProgramRun run = runProgram(ZELVOR_PLAY, {"--gain", "off", bundle, "0"}, {{}, 30});
        const std::vector<Stretch> runs = stretchesOf(recorder.stop(300ms));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(runs.size() == 1 && runs[0].from == 0 && runs[0].length == frames)
            << "heard: " << describe(runs);
    }
}

// A server that answers but has nowhere to play is said so in one line,
// not as a format the device refuses.
TEST(PlayServer, ASinkMissingIsSaidPlainly) {
    const std::string directory = makeTempDir();
    const std::string bundle = writeBundle(directory, 40);
    const Child unload = spawn({"pactl", "--server=" + harness("ZELVOR_SOUND_SOCKET"),
                                "unload-module", "module-null-sink"},
                               directory + "/pactl.out", directory + "/pactl.err");
    ASSERT_GT(unload.pid, 0);
    ASSERT_EQ(awaitExit(unload.pid, 20.0), 0) << readText(unload.err);
    const ProgramRun run = runProgram(ZELVOR_PLAY, {bundle, "0"}, {{}, 30});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zelvor-play: the sound server has no sink to play to\n");
}

} // namespace
