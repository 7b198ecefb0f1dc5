// Key (or remote call) to the new position at the sink, for zelvor-play and
// for mpv playing the same counting track exported as FLAC, measured as
// tests/sound_server/play_seek_test.cpp measures zelvor-play: the sink's
// monitor recorded, each frame telling its place in the track. Run under
// the server harness (bench/seek-latency does):
//
//   seek_latency zelvor-play|zelvor-play-alsa|mpv-pulse|mpv-alsa [SEEKS]
//
// mpv is driven through its IPC socket (--input-ipc-server), zelvor-play
// through its keys on a pseudo-terminal; zelvor-play-alsa is zelvor-play
// with -D default, through ALSA's plugin for the server.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <random>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/sound_server/server_support.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"

namespace {

using namespace std::chrono_literals;

struct Move {
    const char* name;
    const char* key;     // zelvor-play's
    const char* command; // mpv's
    double seconds;
    bool restart;
};
// The arrow-key escape sequences on the terminal and mpv's relative exact seeks both move by ten
// seconds; Restart sends b or an absolute seek to 0.
constexpr Move Forward{"+10 s", "\033[C", "{\"command\":[\"seek\",10,\"relative+exact\"]}\n", 10,
                       false};
constexpr Move Back{"-10 s", "\033[D", "{\"command\":[\"seek\",-10,\"relative+exact\"]}\n", -10,
                    false};
constexpr Move Restart{"to 0:00", "b", "{\"command\":[\"seek\",0,\"absolute+exact\"]}\n", 0, true};

// Retries up to 200 times, 25 ms apart (about five seconds in all), because mpv creates its IPC
// socket only some time after it starts; it returns -1 if the socket is never accepted.
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    for (int tries = 0; tries < 200; ++tries) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        std::this_thread::sleep_for(25ms);
    }
    close(fd);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string player = argc > 1 ? argv[1] : "";
    // A SEEKS argument that is not a number gives 0 seeks, which ends in the no-seek-heard report
    // and status 1.
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 20;
    const bool zelvor = player == "zelvor-play" || player == "zelvor-play-alsa";
    if (!zelvor && player != "mpv-pulse" && player != "mpv-alsa") {
        std::fprintf(
            stderr,
            "usage: seek_latency zelvor-play|zelvor-play-alsa|mpv-pulse|mpv-alsa [SEEKS]\n");
        return 2;
    }
    const std::string directory = makeTempDir();
    const std::string bundle = writeBundle(directory, 810);
    std::string flac;
    // Only mpv needs the FLAC export; zelvor-play plays the bundle itself.
    if (!zelvor) {
        const ProgramRun exported = runProgram(
            ZELVOR_EXPORT, {"export", bundle, "0", "-o", directory, "-f", "flac"}, {{}, 60});
        // The exported file's name is not known ahead, so the directory is searched for a .flac
        // file.
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().extension() == ".flac") {
                flac = entry.path();
            }
        }
        if (exported.status != 0 || flac.empty()) {
            std::fprintf(stderr, "zelvor-export failed: %s\n", exported.err.c_str());
            return 1;
        }
    }

    // The recorder starts before either player, so the first frames at the sink are captured;
    // origin is the shared time base for arrivals and for the times seeks are asked.
    Recorder recorder(directory + "/recorded.raw");
    recorder.start();
    const auto origin = Clock::now();
    std::vector<Arrival> arrivals;
    PtySession terminal;
    Child mpv;
    int ipc = -1;
    if (zelvor) {
        terminal.pid = forkpty(&terminal.master, nullptr, nullptr, nullptr);
        if (terminal.pid == 0) {
            if (player == "zelvor-play") {
                execl(ZELVOR_PLAY, ZELVOR_PLAY, bundle.c_str(), "0", static_cast<char*>(nullptr));
            } else {
                execl(ZELVOR_PLAY, ZELVOR_PLAY, "-D", "default", bundle.c_str(), "0",
                      static_cast<char*>(nullptr));
            }
            // Reached only if exec fails; 127 is the shell's status for a command that cannot run.
            _exit(127);
        }
    } else {
        const std::string socket = directory + "/mpv.socket";
        mpv = spawn({"mpv", "--no-config", "--no-video", "--no-terminal",
                     player == "mpv-pulse" ? "--ao=pulse" : "--ao=alsa",
                     "--input-ipc-server=" + socket, flac},
                    directory + "/mpv.out", directory + "/mpv.err");
        ipc = connectTo(socket);
        if (ipc < 0) {
            std::fprintf(stderr, "mpv's IPC socket did not come: %s\n",
                         readText(directory + "/mpv.err").c_str());
            kill(mpv.pid, SIGKILL);
            return 1;
        }
    }
    // Polls the recording for new arrivals about every millisecond. Meanwhile it drains the
    // pseudo-terminal's screen output and mpv's IPC replies, so neither player is left writing
    // into a full pipe or socket.
    const auto waitWatching = [&](double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        char sink[4096];
        while (Clock::now() < until) {
            watchArrivals(arrivals, recorder.path(), secondsSince(origin));
            if (terminal.pid > 0) {
                readScreen(terminal, 0);
            }
            if (ipc >= 0) {
                while (recv(ipc, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    };

    // Moves cycle +10, -10, +10, back to 0, so positions stay within the first twenty seconds or
    // so; for example, seek 5 uses order[4 % 4], which is Forward.
    const Move* const order[] = {&Forward, &Back, &Forward, &Restart};
    // A fixed seed gives the same pauses of 0.6 to 1.0 s on every run, so both players are
    // compared under one schedule.
    std::mt19937 random(29);
    std::uniform_real_distribution<double> pause(0.6, 1.0);
    std::vector<std::pair<const Move*, double>> asked;
    // Playback gets 1.5 s to start before the first seek.
    waitWatching(1.5);
    for (int i = 0; i < seeks; ++i) {
        const Move* const move = order[i % 4];
        // Arrivals are brought up to date just before the ask is written and its time recorded.
        watchArrivals(arrivals, recorder.path(), secondsSince(origin));
        const char* const bytes = terminal.pid > 0 ? move->key : move->command;
        const int fd = terminal.pid > 0 ? terminal.master : ipc;
        if (write(fd, bytes, std::strlen(bytes)) != static_cast<ssize_t>(std::strlen(bytes))) {
            std::fprintf(stderr, "cannot ask the player\n");
            return 1;
        }
        asked.emplace_back(move, secondsSince(origin));
        waitWatching(pause(random));
    }
    if (terminal.pid > 0) {
        // zelvor-play quits on q, and it is sent SIGTERM only if that write fails; its screen
        // keeps being read until waitpid sees it gone.
        if (write(terminal.master, "q", 1) != 1) {
            kill(terminal.pid, SIGTERM);
        }
        while (waitpid(terminal.pid, nullptr, WNOHANG) == 0) {
            readScreen(terminal, 5);
        }
        closeTerminal(terminal);
    } else {
        const char* const quit = "{\"command\":[\"quit\"]}\n";
        if (write(ipc, quit, std::strlen(quit)) < 0) {
            kill(mpv.pid, SIGTERM);
        }
        awaitExit(mpv.pid, 5.0);
        close(ipc);
    }
    const std::vector<long> positions = positionsOf(recorder.stop(300ms));

    std::vector<double> latencies;
    for (const auto& [move, at] : asked) {
        // Seeks that moveHeard cannot find in the recording are printed with the reason it gives
        // and kept out of the statistics.
        const MoveHeard heard = moveHeard(positions, arrivals, at);
        if (!heard.found) {
            std::printf("  %-8s %s\n", move->name, heard.problem.c_str());
            continue;
        }
        latencies.push_back(heard.latency);
        std::printf("  %-8s %.3f s (%.3f s silent)  heard %.3f s -> %.3f s\n", move->name,
                    heard.latency, static_cast<double>(heard.silentFrames) / Rate,
                    static_cast<double>(heard.heardAtAsk) / Rate,
                    static_cast<double>(heard.landedAt) / Rate);
    }
    if (latencies.empty()) {
        std::printf("%s on %s: no seek was heard\n", player.c_str(),
                    harness("ZELVOR_SOUND_KIND").c_str());
        return 1;
    }
    // With the latencies sorted, the median is the element at size / 2, the upper middle one for
    // an even count: four latencies give index 2.
    std::sort(latencies.begin(), latencies.end());
    std::printf("%s on %s: %zu of %d seeks heard, key to new position: median %.3f s, "
                "maximum %.3f s\n",
                player.c_str(), harness("ZELVOR_SOUND_KIND").c_str(), latencies.size(), seeks,
                latencies[latencies.size() / 2], latencies.back());
    // The temporary directory is removed only on this path, so runs that end early leave their
    // recordings and logs in place.
    std::filesystem::remove_all(directory);
    return 0;
}
