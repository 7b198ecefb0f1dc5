/*
 * Builds the test bundles, runs the player either as a plain process or paced under a
 * pseudo-terminal, and reads back what it played and showed. Sound goes to the ALSA capture file,
 * because PULSE_SERVER names a socket that no server listens on. The state and cache homes sit
 * beside the capture file, so each run keeps its files in that file's folder. startPaced opens a
 * session whose screen text waitForStatus, finishSession and statusNow read. piecesOf splits the
 * captured interleaved stereo samples into runs of the exported tracks, which makePlayBundle keeps
 * as the reference.
 */
#include "tests/play/play_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "tools/common/track_survey.h"

namespace {

using Clock = std::chrono::steady_clock;

// The samples as the bundle holds them, unless the test asks for a gain:
// a run that measured the bundle in time would otherwise play its later
// tracks louder or softer.
std::vector<std::string> withGain(const std::vector<std::string>& arguments) {
    // When the caller passes --gain, the arguments go through unchanged; otherwise "--gain off" is
    // put before all the other arguments.
    if (std::find(arguments.begin(), arguments.end(), "--gain") != arguments.end()) {
        return arguments;
    }
    std::vector<std::string> all = {"--gain", "off"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// A sound server no client reaches: the player under test plays through
// ALSA (the capture file, or the PCM that plays in real time), whatever
// server the machine runs.
constexpr const char* NoServer = "unix:/nonexistent/zelvor-no-server";

} // namespace

// Three pieces go into rows 0 to 2 (seconds.at throws if fewer than three lengths are given), are
// exported as WAV, and are read back in row order as the reference samples. A failed export or
// read throws.
PlayBundle makePlayBundle(const std::string& directory, const std::vector<double>& seconds) {
    PlayBundle bundle;
    bundle.path = directory + "/zelvormusic.bun";
    writeRows(bundle.path, {{0, encodedPiece(1, seconds.at(0))},
                            {1, encodedPiece(2, seconds.at(1))},
                            {2, encodedPiece(3, seconds.at(2))}});
    const std::string folder = directory + "/exported";
    const ProgramRun run =
        runExporter({"export", bundle.path, "0", "1", "2", "-o", folder, "--format", "wav"});
    if (run.status != 0) {
        throw std::runtime_error("export failed: " + run.err);
    }
    // These fixed names must match the files the exporter writes for the three pieces.
    for (const char* name :
         {"01 Abbey (Cloister).wav", "02 Abbey (Crypt).wav", "03 Abbey (Bells).wav"}) {
        const AudioFile audio = readAudio(folder + "/" + name);
        if (!audio.opened) {
            throw std::runtime_error(std::string("cannot read ") + name);
        }
        bundle.tracks.push_back(audio.samples);
    }
    return bundle;
}

// Writes the same encoded piece into every visible row.
std::string makeFullBundle(const std::string& directory) {
    const Bytes piece = encodedPiece(7, 4.0);
    std::vector<std::pair<std::int32_t, Bytes>> rows;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        rows.emplace_back(rowOfNumber(number), piece);
    }
    const std::string path = directory + "/full.bun";
    writeRows(path, rows);
    return path;
}

// Takes the capture file's folder: "/tmp/x/played.raw" gives "/tmp/x/state". A path with no slash
// gives "state", because npos + 1 wraps to 0.
std::string stateHomeFor(const std::string& capture) {
    return capture.substr(0, capture.rfind('/') + 1) + "state";
}

std::string cacheHomeFor(const std::string& capture) {
    return capture.substr(0, capture.rfind('/') + 1) + "cache";
}

ProgramRun runPlayer(const std::vector<std::string>& arguments, const std::string& capture,
                     const std::vector<std::string>& environment) {
    // The first setting of a name counts: the caller's come first.
    std::vector<std::string> settings = environment;
    // No sound server answers: the sound goes to ALSA's default PCM, here
    // the capture file.
    settings.insert(settings.end(),
                    {"ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture,
                     "XDG_STATE_HOME=" + stateHomeFor(capture),
                     "XDG_CACHE_HOME=" + cacheHomeFor(capture),
                     std::string("PULSE_SERVER=") + NoServer});
    // Gain is turned off here too, unless the caller asked for a gain.
    return runProgram(ZELVOR_PLAY, withGain(arguments), {settings, 60});
}

// Concatenates the pieces in the order given.
Samples joined(const std::vector<Samples>& pieces) {
    Samples all;
    for (const Samples& piece : pieces) {
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

// In the child, the variables are set with overwrite. When keepBus is false, the bus address is
// removed and XDG_RUNTIME_DIR points nowhere, so the player finds no session bus. A failed exec
// exits with 127.
PtySession startPaced(const std::vector<std::string>& arguments, const std::string& capture,
                      bool keepBus, const winsize* size) {
    PtySession session;
    const std::string stateHome = stateHomeFor(capture);
    const std::string cacheHome = cacheHomeFor(capture);
    const std::vector<std::string> all = withGain(arguments);
    session.pid = forkpty(&session.master, nullptr, nullptr, size);
    if (session.pid == 0) {
        setenv("ZELVOR_CAPTURE_FILE", capture.c_str(), 1);
        setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        setenv("PULSE_SERVER", NoServer, 1);
        if (!keepBus) {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
        }
        std::vector<const char*> argv = {ZELVOR_PACED_PLAY};
        for (const std::string& argument : all) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        execv(ZELVOR_PACED_PLAY, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // O_NOCTTY keeps the pty slave from becoming the test's controlling terminal.
    session.slave = open(ptsname(session.master), O_RDWR | O_NOCTTY);
    return session;
}

// Polls with WNOHANG and reads the screen every 10 ms, so the screen text stays current for the
// failure message. At the deadline it kills the child, reaps it and returns -1. Otherwise it
// returns the raw waitpid status, so 0 means the player exited with code 0.
int finishSession(PtySession& session, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(session.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            kill(session.pid, SIGKILL);
            waitpid(session.pid, &status, 0);
            ADD_FAILURE() << "the player did not end within " << seconds << " s; screen:\n"
                          << session.screen;
            return -1;
        }
        readScreen(session, 10);
    }
    // One last read picks up what the player wrote just before it exited.
    readScreen(session, 20);
    return status;
}

// What the line shows now: the text after the last carriage return, without
// the erase-to-end-of-line that follows it.
std::string statusNow(const PtySession& session) {
    // For example, "a\r[ 0] x 00:01\033[K" gives "[ 0] x 00:01".
    const std::size_t at = session.screen.rfind('\r');
    std::string line = at == std::string::npos ? session.screen : session.screen.substr(at + 1);
    const std::size_t erase = line.find("\033[K");
    return erase == std::string::npos ? line : line.substr(0, erase);
}

bool waitForStatus(PtySession& session, const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (statusNow(session).find(text) == std::string::npos && Clock::now() < until) {
        readScreen(session, 10);
    }
    // Checks once more after the loop, so a match that arrives just at the deadline still counts.
    return statusNow(session).find(text) != std::string::npos;
}

// Greedy: at each point, the next 64 frames (fewer at the end) are searched for in every track,
// and the occurrence whose match runs longest wins. Only a strictly longer match replaces the
// best, so ties keep the earliest track and offset. A leftover single sample counts as zero
// frames, so it is a failure.
std::vector<Piece> piecesOf(const Samples& played, const std::vector<Samples>& tracks) {
    std::vector<Piece> pieces;
    constexpr std::size_t Probe = 2 * 64; // samples that place a piece
    std::size_t at = 0;
    while (at < played.size()) {
        Piece best;
        const auto probeEnd =
            played.begin() + static_cast<std::ptrdiff_t>(std::min(played.size(), at + Probe));
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const Samples& track = tracks[t];
            for (auto found = track.begin();
                 (found = std::search(found, track.end(),
                                      played.begin() + static_cast<std::ptrdiff_t>(at),
                                      probeEnd)) != track.end();
                 ++found) {
                const std::size_t offset = static_cast<std::size_t>(found - track.begin());
                // An odd offset would pair one frame's right sample with the next frame's left
                // sample.
                if (offset % 2 != 0) {
                    continue;
                }
                std::size_t length = 0;
                while (at + length < played.size() && offset + length < track.size() &&
                       played[at + length] == track[offset + length]) {
                    ++length;
                }
                if (length / 2 > best.frames) {
                    best = {static_cast<int>(t), offset / 2, length / 2};
                }
            }
        }
        if (best.frames == 0) {
            ADD_FAILURE() << "sound at frame " << at / 2 << " comes from no track";
            return pieces;
        }
        pieces.push_back(best);
        // Lengths are in samples and halved to frames, so the next probe starts right after the
        // piece: a piece of 22050 frames moves at on by 44100.
        at += best.frames * 2;
    }
    return pieces;
}

// Gives, for example, "track 0 frames 0+22050; ".
std::string describe(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces) {
        text += "track " + std::to_string(piece.track) + " frames " + std::to_string(piece.from) +
                "+" + std::to_string(piece.frames) + "; ";
    }
    return text;
}
