#include "tests/sound_server/server_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/run_program.h"

extern char** environ;

using namespace std::chrono_literals;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the harness exported; a test run without it fails, it does not skip.
std::string harness(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: run these tests under "
                      << "tests/support/sound_server/with-sound-server pulse|pipewire|... -- ...";
        return {};
    }
    return value;
}

// --- Tracks whose frames count themselves ---------------------------------

Bytes counterStream(std::size_t blocks) {
    Bytes stream(blocks * BlockBytes, 0);
    std::copy_n("DATA", 4, stream.begin());
    std::uint32_t position = 0;
    for (std::size_t at = 8; at + 3 <= stream.size(); at += 3, ++position) {
        const std::uint32_t left = position & 0xFFF;
        const std::uint32_t right = (position >> 12) & 0xFFF;
        stream[at] = static_cast<std::uint8_t>(left & 0xFF);
        stream[at + 1] = static_cast<std::uint8_t>((left >> 8) | ((right >> 8) << 4));
        stream[at + 2] = static_cast<std::uint8_t>(right & 0xFF);
    }
    return stream;
}

// Stored blocks (codec 0) of a counting track.
std::vector<TestBlock> counterTrack(std::size_t blocks) {
    const Bytes stream = counterStream(blocks);
    std::vector<TestBlock> track;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto from = stream.begin() + static_cast<std::ptrdiff_t>(b * BlockBytes);
        track.push_back({Bytes(from, from + BlockBytes), 0});
    }
    return track;
}

// The frames the player plays of it: its whole batches.
long playedFrames(std::size_t blocks) {
    const long frames = static_cast<long>((blocks * BlockBytes - 8) / 3);
    return frames / BatchFrames * BatchFrames;
}

std::string writeBundle(const std::string& directory, std::size_t blocks) {
    const std::string path = directory + "/zelvormusic.bun";
    Bytes image;
    placeTrack(image, 0x20, counterTrack(blocks));
    writeFile(path, image);
    return path;
}

// The track's position of a recorded frame, or -1 for silence. A server may
// round a sample by a step; the 12-bit values sit 16 steps apart.
long positionOf(std::int16_t left, std::int16_t right) {
    if (left == 0 && right == 0) {
        return -1;
    }
    const auto twelveBits = [](std::int16_t sample) {
        return std::min((sample + 32768 + 8) / 16, 4095);
    };
    return twelveBits(left) | (static_cast<long>(twelveBits(right)) << 12);
}

std::vector<Stretch> stretchesOf(const Samples& recording) {
    std::vector<Stretch> runs;
    for (std::size_t frame = 0; 2 * frame + 1 < recording.size(); ++frame) {
        const long position = positionOf(recording[2 * frame], recording[2 * frame + 1]);
        if (position < 0) {
            continue;
        }
        if (!runs.empty() &&
            runs.back().at + static_cast<std::size_t>(runs.back().length) == frame &&
            runs.back().from + runs.back().length == position) {
            ++runs.back().length;
        } else {
            runs.push_back({frame, position, 1});
        }
    }
    return runs;
}

std::string describe(const std::vector<Stretch>& runs) {
    std::string text = std::to_string(runs.size()) + " stretch(es) of sound:";
    for (std::size_t i = 0; i < runs.size() && i < 12; ++i) {
        const Stretch& run = runs[i];
        text += "\n  recorded frames " + std::to_string(run.at) + ".." +
                std::to_string(run.at + static_cast<std::size_t>(run.length) - 1) +
                " = track frames " + std::to_string(run.from) + ".." +
                std::to_string(run.from + run.length - 1);
    }
    return text;
}

Samples trimmed(const Samples& samples) {
    std::size_t first = 0;
    std::size_t last = samples.size() / 2;
    while (first < last && samples[2 * first] == 0 && samples[2 * first + 1] == 0) {
        ++first;
    }
    while (last > first && samples[2 * last - 2] == 0 && samples[2 * last - 1] == 0) {
        --last;
    }
    return Samples(samples.begin() + static_cast<std::ptrdiff_t>(2 * first),
                   samples.begin() + static_cast<std::ptrdiff_t>(2 * last));
}

// --- Child processes ---------------------------------------------------------

Child spawn(const std::vector<std::string>& arguments, const std::string& out,
            const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> store = arguments;
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Child child{-1, out, err};
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// The exit status, or -1 for a child killed by a signal or by the watchdog
// after `seconds`.
int awaitExit(pid_t pid, double seconds, bool* timedOut) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            if (timedOut != nullptr) {
                *timedOut = true;
            }
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The end of a player's output: its progress runs long.
std::string lastOf(const std::string& text) {
    return text.size() > 160 ? "..." + text.substr(text.size() - 160) : text;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Runs a control command of the harness (start, kill, open, close ...).
void control(const std::string& command, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{command, harness("ZELVOR_SOUND_DIR")};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const ProgramRun run = runProgram(harness("ZELVOR_SOUND_SERVER"), arguments, {{}, 40});
    ASSERT_EQ(run.status, 0) << "sound-server " << command << " failed:\n" << run.out << run.err;
}

void Recorder::start() {
    child = spawn({"parec", "--server=" + harness("ZELVOR_SOUND_SOCKET"), "--raw", "--format=s16le",
                   "--rate=22050", "--channels=2", "--latency-msec=20", "-d",
                   harness("ZELVOR_SOUND_SINK") + ".monitor"},
                  file, file + ".err");
    ASSERT_GT(child.pid, 0) << "cannot start parec";
    const auto until = Clock::now() + 5s;
    struct stat info {};
    while (Clock::now() < until) {
        if (stat(file.c_str(), &info) == 0 && info.st_size > 0) {
            return;
        }
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            FAIL() << "parec ended at once: " << readText(file + ".err");
        }
        std::this_thread::sleep_for(5ms);
    }
    FAIL() << "parec recorded nothing within 5 s: " << readText(file + ".err");
}

Samples Recorder::stop(std::chrono::milliseconds tail) {
    if (child.pid > 0) {
        std::this_thread::sleep_for(tail);
        kill(child.pid, SIGINT);
        awaitExit(child.pid, 3.0);
        child.pid = -1;
    }
    return samplesFromBytes(readFile(file));
}

void Recorder::forget() {
    if (child.pid > 0) {
        awaitExit(child.pid, 3.0);
        child.pid = -1;
    }
}

// --- When a move of the sound is heard ---------------------------------------

namespace {

// Frames that count on one by one, and how far a blurred one may stray.
constexpr long Steady = 32;
constexpr long Blur = 64;
// How far before the ask the old sound is looked for (seconds).
constexpr double Margin = 0.05;
// The arrivals of the recording before an ask that place it (seconds).
constexpr double ArrivalWindow = 0.5;

} // namespace

// The sink's latency changes as streams come and go, and with it how long
// the monitor holds frames back, so only arrivals close to a moment place
// the frames around it.
double recordingStart(const std::vector<Arrival>& arrivals, double from, double to) {
    double start = 1e30;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i].at >= from && arrivals[i].at < to) {
            start = std::min(start,
                             arrivals[i].at - static_cast<double>(arrivals[i - 1].frames) / Rate);
        }
    }
    return start;
}

void watchArrivals(std::vector<Arrival>& arrivals, const std::string& path, double now) {
    struct stat info {};
    const long frames = stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size / 4) : 0;
    if (arrivals.empty() || frames != arrivals.back().frames) {
        arrivals.push_back({now, frames});
    }
}

std::vector<long> positionsOf(const Samples& recording) {
    std::vector<long> positions(recording.size() / 2);
    for (std::size_t f = 0; f < positions.size(); ++f) {
        positions[f] = positionOf(recording[2 * f], recording[2 * f + 1]);
    }
    return positions;
}

bool steadyAt(const std::vector<long>& positions, long f) {
    const long frames = static_cast<long>(positions.size());
    const auto at = [&](long i) { return positions[static_cast<std::size_t>(i)]; };
    if (f < 0 || f + Steady > frames || at(f) < 0) {
        return false;
    }
    for (long i = 1; i < Steady; ++i) {
        if (at(f + i) < 0 || std::abs(at(f + i) - at(f) - i) > 2) {
            return false;
        }
    }
    return true;
}

MoveHeard moveHeard(const std::vector<long>& positions, const std::vector<Arrival>& arrivals,
                    double askedAt) {
    MoveHeard heard;
    const long frames = static_cast<long>(positions.size());
    const auto at = [&](long f) { return positions[static_cast<std::size_t>(f)]; };
    const double start = recordingStart(arrivals, askedAt - ArrivalWindow, askedAt);
    if (start > 1e29) {
        heard.problem = "nothing was recorded before the ask";
        return heard;
    }
    const long askFrame = std::clamp(static_cast<long>((askedAt - start) * Rate), 0L, frames);
    const auto steady = [&](long f) { return steadyAt(positions, f); };
    // The recording is placed on the clock within some hundredths of a
    // second, either way: the old sound is looked for a little before the
    // ask, so a new position heard at once is not taken for the old one.
    long last = std::max(0L, askFrame - static_cast<long>(Margin * Rate));
    while (last >= 0 && !steady(last)) {
        --last;
    }
    if (last < 0) {
        heard.problem = "no sound before the ask";
        return heard;
    }
    const long anchor = at(last);
    heard.heardAtAsk = anchor + (askFrame - last);
    // The old sound goes on (a server that falls behind may put silence in
    // its place) until steady frames that do not continue it.
    for (long f = last + 1; f < frames; ++f) {
        if (at(f) < 0) {
            ++heard.silentFrames;
            continue;
        }
        if (std::abs(at(f) - (anchor + f - last)) > Blur && steady(f)) {
            heard.found = true;
            heard.landedAt = at(f);
            heard.latency = start + static_cast<double>(f) / Rate - askedAt;
            return heard;
        }
    }
    heard.problem = "the sound never moved";
    return heard;
}
