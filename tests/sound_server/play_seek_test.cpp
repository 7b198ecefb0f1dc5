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
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(PlaySeek, NewPositionHeardWithin150Milliseconds) {
    const std::string kind = harness("ZELVOR_SOUND_KIND");
    ASSERT_FALSE(kind.empty());
    const std::string directory = makeTempDir();
    // About 100 s: room for the seeks forward.
    const std::string bundle = writeBundle(directory, 810);
    Recorder recorder(directory + "/recorded.raw");
    ASSERT_NO_FATAL_FAILURE(recorder.start());
    const auto origin = Clock::now();
    std::vector<Arrival> arrivals;
    const auto watch = [&] { watchArrivals(arrivals, recorder.path(), secondsSince(origin)); };

    PtySession terminal;
    terminal.pid = forkpty(&terminal.master, nullptr, nullptr, nullptr);
    if (terminal.pid == 0) {
        execl(ZELVOR_PLAY, ZELVOR_PLAY, bundle.c_str(), "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(terminal.pid, 0);
    terminal.slave = open(ptsname(terminal.master), O_RDWR | O_NOCTTY);
    const auto waitWatching = [&](double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            watch();
            readScreen(terminal, 0);
            std::this_thread::sleep_for(1ms);
        }
    };

    std::vector<Seek> seeks;
    const Action* const order[] = {&Forward, &Back, &Forward, &Restart};
    std::mt19937 random(29);
    std::uniform_real_distribution<double> pause(0.6, 1.0);
    waitWatching(1.5);
    for (int i = 0; i < Seeks; ++i) {
        const Action* const action = order[i % 4];
        watch();
        ASSERT_EQ(write(terminal.master, action->bytes, std::strlen(action->bytes)),
                  static_cast<ssize_t>(std::strlen(action->bytes)));
        seeks.push_back({action, secondsSince(origin), {}, {}});
        waitWatching(pause(random));
    }
    ASSERT_EQ(write(terminal.master, "q", 1), 1);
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
    const std::string screen = terminal.screen;
    closeTerminal(terminal);
    const Samples recording = recorder.stop(300ms);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lastOf(screen);

    const std::vector<long> positions = positionsOf(recording);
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
        latencies.push_back(heard.latency);
        const double target = seek.action->restart
                                  ? 0.0
                                  : std::max(0.0, static_cast<double>(heard.heardAtAsk) / Rate +
                                                      seek.action->seconds);
        EXPECT_NEAR(static_cast<double>(heard.landedAt) / Rate, target, TargetTolerance)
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

} // namespace
