#pragma once
// What the real-time tests through a private sound server share: tracks
// whose frames count themselves, what a recording of the sink's monitor
// tells of them, child processes, and parec on the monitor. The harness
// (tests/support/sound_server/with-sound-server) exports the server's
// names; a test run without it fails, it does not skip.
//
// The tracks' samples count frames: a frame's left sample holds the low 12
// bits of its position in the track and its right sample the next 12, so
// every recorded frame tells where in the track it comes from, and silence
// (both samples zero) is a position no track here reaches.
#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/stream_model.h"
#include "tests/support/test_bundle.h"

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t BlockBytes = 8192;
inline constexpr long BatchFrames = 4096;
inline constexpr double Rate = 22050.0;

double secondsSince(Clock::time_point start);
// What the harness exported (ADD_FAILURE when it is not there).
std::string harness(const char* name);

// --- Tracks whose frames count themselves ---------------------------------

// Stored blocks (codec 0) of a counting track.
std::vector<TestBlock> counterTrack(std::size_t blocks);
// The frames the player plays of it: its whole batches.
long playedFrames(std::size_t blocks);
// A bundle in directory with one counting track, the classic player's track 0.
std::string writeBundle(const std::string& directory, std::size_t blocks);
// The track's position of a recorded frame, or -1 for silence.
long positionOf(std::int16_t left, std::int16_t right);

// A stretch of the recording that plays consecutive track frames.
struct Stretch {
    std::size_t at = 0; // first frame in the recording
    long from = 0;      // its position in the track
    long length = 0;
};
std::vector<Stretch> stretchesOf(const Samples& recording);
std::string describe(const std::vector<Stretch>& runs);
// The samples without the silence before and after them.
Samples trimmed(const Samples& samples);

// --- Child processes ---------------------------------------------------------

struct Child {
    pid_t pid = -1;
    std::string out; // files that take its standard output and error
    std::string err;
};
Child spawn(const std::vector<std::string>& arguments, const std::string& out,
            const std::string& err);
// The exit status, or -1 for a child killed by a signal or by the watchdog
// after `seconds`.
int awaitExit(pid_t pid, double seconds, bool* timedOut = nullptr);
std::string readText(const std::string& path);
// The end of a player's output: its progress runs long.
std::string lastOf(const std::string& text);
std::size_t countOf(const std::string& text, const std::string& part);
// Runs a control command of the harness (start, kill, open, close ...).
void control(const std::string& command, const std::vector<std::string>& extra = {});

// parec on the sink's monitor, through the server's own socket (not the
// players', which a test may close).
class Recorder {
  public:
    explicit Recorder(const std::string& path) : file(path) {}
    ~Recorder() { stop(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Returns once sound (silence at first) arrives in the file.
    void start();
    // Records `tail` longer, so the last samples come through, then stops.
    Samples stop(std::chrono::milliseconds tail = std::chrono::milliseconds(400));
    // The recorder's own end when its server dies.
    void forget();
    const std::string& path() const { return file; }

  private:
    std::string file;
    Child child;
};

// --- When a move of the sound is heard ---------------------------------------

// The recording's file as it grows: when each size was first seen.
struct Arrival {
    double at; // seconds on the caller's clock
    long frames;
};
// Notes the recording's size when it has changed since the last arrival.
void watchArrivals(std::vector<Arrival>& arrivals, const std::string& path, double now);

// What the monitor shows of a move asked for at a moment (seconds on the
// arrivals' clock). The recording's frames are put on that clock by when
// they arrived: a chunk reaches the file after its first frame passed the
// sink, so the arrivals bound when each frame passed it, and a latency
// measured that way is never too short.
struct MoveHeard {
    bool found = false;
    std::string problem;   // when not found: why
    double latency = 0;    // seconds from the ask to the new position at the sink
    long heardAtAsk = 0;   // the track frame at the sink when it was asked
    long landedAt = 0;     // the first track frame of the new position
    long silentFrames = 0; // silence between the old sound and the new
};
// When the recording's frame 0 would have passed the sink, judged by the
// arrivals in [from, to): the latest time they all allow (1e30: none).
double recordingStart(const std::vector<Arrival>& arrivals, double from, double to);
// positions: positionOf each recorded frame.
std::vector<long> positionsOf(const Samples& recording);
// True when the frames from f on count on one by one long enough to trust
// f's position (a resampled sound is blurred where a count wraps).
bool steadyAt(const std::vector<long>& positions, long f);
MoveHeard moveHeard(const std::vector<long>& positions, const std::vector<Arrival>& arrivals,
                    double askedAt);
