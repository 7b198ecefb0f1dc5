// zelvor-play's seeks through a sound server, in real time: keys on its
// terminal move the sound, and the sink's monitor, recorded, shows when the
// new position is heard. Run under the server harness, for example:
//
//   tests/support/sound_server/with-sound-server pulse-rewinds --
//   build/ci/tests/sound_server/play_seek_tests
//
// (ctest -L server runs it on PulseAudio's null sink as it comes, with
// rewinds, and on PipeWire.)
//
// The recording's frames are put on the test's clock by when they arrive:
// a chunk of the recording reaches the file after its first frame passed
// the sink, so the earliest arrival, less the frames before it, bounds
// when the recording's first frame passed the sink. Latencies measured
// that way are never too short.
#include <algorithm>
#include <cstring>
#include <cstdio>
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
// heard that the seek starts from is the server's latency, not a guess.
constexpr double TargetTolerance = 0.100;
// The arrivals of the recording before a key that place it (seconds).
constexpr double ArrivalWindow = 0.5;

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

// The recording's file as it grows: when each size was first seen.
struct Arrival {
    double at; // seconds on the test's clock
    long frames;
};

long fileFrames(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size / 4) : 0;
}

// When the recording's frame 0 would have passed the sink, on the test's
// clock, judged by the arrivals in [from, to): the latest time they all
// allow. The sink's latency changes as streams come and go, and with it
// how long the monitor holds frames back, so only arrivals close to a
// moment place the frames around it.
double recordingStart(const std::vector<Arrival>& arrivals, double from, double to) {
    double start = 1e30;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i].at >= from && arrivals[i].at < to) {
            start = std::min(start, arrivals[i].at - static_cast<double>(arrivals[i - 1].frames) / Rate);
        }
    }
    return start;
}

// A server that falls behind fills whole quanta of its graph with silence
// (PipeWire's here: the harness keeps it at 1024 frames); PulseAudio's
// null sink renders what it missed late instead.
long serverQuantum(const std::string& kind) {
    return kind.starts_with("pipewire") ? 1024 : 0;
}

struct Seek {
    const Action* action;
    double at;         // the key, on the test's clock
    double latency;    // key to the first frame of the new position at the sink
    long heardAtKey;   // the track's frame at the sink when the key was pressed
    long landedAt;     // the first frame of the new position
    long silentFrames; // silence between the old sound and the new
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
    const auto watch = [&] {
        const long frames = fileFrames(recorder.path());
        if (arrivals.empty() || frames != arrivals.back().frames) {
            arrivals.push_back({secondsSince(origin), frames});
        }
    };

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
        seeks.push_back({action, secondsSince(origin), 0, 0, 0, 0, {}});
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

    const long frames = static_cast<long>(recording.size() / 2);
    std::vector<long> position(static_cast<std::size_t>(frames));
    for (long f = 0; f < frames; ++f) {
        position[static_cast<std::size_t>(f)] =
            positionOf(recording[static_cast<std::size_t>(2 * f)],
                       recording[static_cast<std::size_t>(2 * f + 1)]);
    }
    const long quantum = serverQuantum(kind);

    std::string ours;
    std::vector<double> latencies;
    for (std::size_t s = 0; s < seeks.size(); ++s) {
        Seek& seek = seeks[s];
        SCOPED_TRACE("seek " + std::to_string(s) + ", " + seek.action->name);
        // The recording's frame at the key, and the sound heard then.
        const double start = recordingStart(arrivals, seek.at - ArrivalWindow, seek.at);
        const long keyFrame = std::clamp(static_cast<long>((seek.at - start) * Rate), 0L, frames);
        long last = keyFrame;
        while (last >= 0 && last < frames && position[static_cast<std::size_t>(last)] < 0) {
            --last;
        }
        if (last < 0) {
            ADD_FAILURE() << "silence at the key";
            continue;
        }
        seek.heardAtKey = position[static_cast<std::size_t>(last)] + (keyFrame - last);
        // The old sound goes on (a server that falls behind may put silence
        // in its place) until the first frame that does not continue it.
        long landed = -1;
        for (long f = last + 1; f < frames; ++f) {
            const long p = position[static_cast<std::size_t>(f)];
            if (p < 0) {
                continue;
            }
            if (p != position[static_cast<std::size_t>(last)] + (f - last)) {
                landed = f;
                break;
            }
            last = f;
        }
        if (landed < 0) {
            ADD_FAILURE() << "the sound never moved";
            continue;
        }
        seek.landedAt = position[static_cast<std::size_t>(landed)];
        seek.latency = start + static_cast<double>(landed) / Rate - seek.at;
        seek.silentFrames = landed - last - 1;
        latencies.push_back(seek.latency);

        const double target =
            seek.action->restart
                ? 0.0
                : std::max(0.0, static_cast<double>(seek.heardAtKey) / Rate + seek.action->seconds);
        EXPECT_NEAR(static_cast<double>(seek.landedAt) / Rate, target, TargetTolerance)
            << "the seek did not start from the frame heard at the key";
        if (seek.latency <= Limit) {
            continue;
        }
        // Slow: the server's when it left whole quanta silent and the new
        // sound came in time without them; anything else is ours.
        if (quantum > 0 && seek.silentFrames >= quantum &&
            std::abs(seek.silentFrames - seek.silentFrames / quantum * quantum) <= 2 &&
            seek.latency - static_cast<double>(seek.silentFrames) / Rate <= Limit) {
            seek.server = std::to_string(seek.silentFrames / quantum) +
                          " quantum(s) of silence from the server";
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line,
                      "\n  %s at %.3f s: new position after %.3f s (%ld frames of silence)",
                      seek.action->name, seek.at, seek.latency, seek.silentFrames);
        ours += line;
    }

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    std::printf("[ %s ] %zu seeks, key to the new position at the sink: median %.3f s, "
                "maximum %.3f s\n",
                kind.c_str(), sorted.size(), sorted[sorted.size() / 2], sorted.back());
    for (const Seek& seek : seeks) {
        std::printf("  %-24s %.3f s  heard %.3f s -> %.3f s%s%s\n", seek.action->name,
                    seek.latency, static_cast<double>(seek.heardAtKey) / Rate,
                    static_cast<double>(seek.landedAt) / Rate, seek.server.empty() ? "" : "  ",
                    seek.server.c_str());
    }
    EXPECT_TRUE(ours.empty()) << "seeks slower than " << Limit << " s by the player:" << ours;
    const auto servers = std::count_if(seeks.begin(), seeks.end(),
                                       [](const Seek& seek) { return !seek.server.empty(); });
    EXPECT_LE(servers, Seeks / 4) << "the server dropped sound too often to measure the player";
}

} // namespace
