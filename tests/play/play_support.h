#pragma once
// Bundles and runs of zelvor-play shared by its tests.
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "tests/export/export_support.h"
#include "tests/support/pty_session.h"

// Three encoded tracks at rows 0 to 2 (visible tracks 0 to 2), as long as
// seconds says, and the samples their WAV exports hold, by track.
struct PlayBundle {
    std::string path;
    std::vector<Samples> tracks;
};
PlayBundle makePlayBundle(const std::string& directory, const std::vector<double>& seconds);
// A bundle with the same 4 s piece in every track, in directory: one whose
// loudness takes a while to measure, yet small.
std::string makeFullBundle(const std::string& directory);

// Every run keeps its position files in the folder "state" beside capture
// (XDG_STATE_HOME), never in the home of the user who runs the tests.
std::string stateHomeFor(const std::string& capture);
// And their loudness figures in "cache" beside it (XDG_CACHE_HOME).
std::string cacheHomeFor(const std::string& capture);

// zelvor-play through the ALSA capture configuration; the device's samples
// are left in capture. Without a --gain of the caller's it runs with
// --gain off (and so does startPaced).
ProgramRun runPlayer(const std::vector<std::string>& arguments, const std::string& capture,
                     const std::vector<std::string>& environment = {});

// The samples of pieces laid end to end.
Samples joined(const std::vector<Samples>& pieces);

// zelvor-play built with a PCM that plays in real time, on a pseudo-terminal;
// what the PCM played is written to capture when it ends. Without keepBus it
// runs without a session bus; size: the terminal's size (80 x 24 without).
PtySession startPaced(const std::vector<std::string>& arguments, const std::string& capture,
                      bool keepBus, const winsize* size = nullptr);
// Waits for the player to end, killing it after seconds (the watchdog, which
// fails the test); its wait status, or -1 when it had to be killed.
int finishSession(PtySession& session, double seconds);

// What the status line shows now, and waiting until it shows text.
std::string statusNow(const PtySession& session);
bool waitForStatus(PtySession& session, const std::string& text, double seconds);

// A piece of what was played: frames [from, from + frames) of a track.
struct Piece {
    int track = -1;
    std::size_t from = 0;
    std::size_t frames = 0;
};
// Splits the played samples into the longest runs of the tracks' samples.
std::vector<Piece> piecesOf(const Samples& played, const std::vector<Samples>& tracks);
std::string describe(const std::vector<Piece>& pieces);
