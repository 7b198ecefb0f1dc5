// zelvor-play: plays the tracks of a Zelvor music bundle one after another
// without a gap, with a time display, keys for pause, seek and skip, and
// MPRIS for the desktop's media keys. This file holds the options and the
// program's one loop: it waits on the device, the keys, the bus and the
// signals, lets the player do its work, and hands the player's changes to
// the bus and the status line.
// GCC 12 sees a null dereference in CLI11's inlined string splitting that
// cannot happen; the warning is silenced for the parser's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "bundle/catalogue.h"
#include "tools/common/bundle_choice.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/bus.h"
#include "tools/zelvor-play/gain.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/player.h"
#include "tools/zelvor-play/resume.h"
#include "tools/zelvor-play/terminal.h"
#include "zelvor_version.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ExitUsage = 2;
constexpr auto StatusEvery = std::chrono::milliseconds(250);
// The longest sleep without a status line: a safety net, nothing waits on it.
constexpr int QuietWait = 60000;

void printError(const std::string& message) {
    std::fprintf(stderr, "zelvor-play: %s\n", message.c_str());
}

// Track numbers (0 to 61) and "all", in the order given; a track named
// twice plays twice.
bool parseTracks(const std::vector<std::string>& words, std::vector<std::int32_t>& numbers) {
    std::string error;
    if (!parseTrackNumbers(words, false, numbers, error)) {
        printError(error);
        return false;
    }
    return true;
}

// "SECONDS", "M:SS" or "H:MM:SS", each with an optional fraction of a
// second; -1 when it is none of them.
std::int64_t parseTime(const std::string& text) {
    double total = 0;
    std::size_t at = 0;
    int fields = 0;
    while (at <= text.size()) {
        const std::size_t colon = std::min(text.find(':', at), text.size());
        const std::string field = text.substr(at, colon - at);
        const bool last = colon == text.size();
        double value = -1;
        const char* const end = field.data() + field.size();
        const auto [stop, failure] = std::from_chars(field.data(), end, value);
        if (field.empty() || failure != std::errc{} || stop != end || value < 0 ||
            (!last && field.find('.') != std::string::npos) || (fields > 0 && value >= 60)) {
            return -1;
        }
        total = total * 60 + value;
        ++fields;
        if (last) {
            break;
        }
        at = colon + 1;
    }
    if (fields > 3) {
        return -1;
    }
    return static_cast<std::int64_t>(total * SampleRate + 0.5);
}

constexpr const char* KeysHelp =
    "Keys while playing on a terminal:\n"
    "  space, p        pause and resume\n"
    "  left, right     seek 10 s back, forward\n"
    "  down, up        seek 60 s back, forward\n"
    "  n, >            next track\n"
    "  b, <            previous track (the start of this one when more than 3 s in)\n"
    "  q, Escape       quit (Ctrl-C too)\n"
    "\n"
    "On every way out the position (the queue, its order, the track and the frame) is kept "
    "for the bundle under $XDG_STATE_HOME/zelvor-play (~/.local/state/zelvor-play); --resume "
    "goes on from it.\n"
    "\n"
    "Loudness: --gain album (the default in order) or track (the default with --shuffle) "
    "plays each track at the ReplayGain 2.0 gain that zelvor-export tags it with (-18 LUFS, "
    "kept below full scale at the peak). The bundle is measured in the background while "
    "playing begins; a track plays without gain until its figure is known (with track, the "
    "first track is measured before it plays), and a figure is used from the next track on, "
    "never in the middle of one. The figures are kept under "
    "$XDG_CACHE_HOME/zelvor-play (~/.cache/zelvor-play), so that the next run has them at "
    "once.\n"
    "\n"
    "The status line shows the track's number (as given: 0 to 61), its title, the time heard, the "
    "track's length and the loudness gain in use. Without a terminal one line is printed per track "
    "as it starts. With a "
    "D-Bus session bus the player is also org.mpris.MediaPlayer2.zelvorplay (MPRIS 2): media "
    "keys, panels, playerctl.\n"
    "\n"
    "Exit status: 0 after playing, 1 when nothing could be played (no bundle, no playable "
    "track, no audio device), 2 for a mistake on the command line.";

std::string trackLabel(std::int32_t slot) {
    char text[64];
    // The number given on the command line, as the messages name tracks.
    std::snprintf(text, sizeof text, "[%2d] %s", numberOfSlot(slot), titleOfSlot(slot));
    return text;
}

Clock::time_point LastStatusAt{};

void drawStatus(bool now) {
    const std::int32_t slot = heardSlot();
    if (!statusShown() || slot < 0) {
        return;
    }
    const auto at = Clock::now();
    if (!now && at - LastStatusAt < StatusEvery) {
        return;
    }
    LastStatusAt = at;
    std::string text =
        trackLabel(slot) + "   " + timeText(heardFrame()) + " / " + timeText(framesOfSlot(slot));
    double gain = 0;
    if (heardGain(gain)) {
        char gainText[32];
        std::snprintf(gainText, sizeof gainText, "   %+.1f dB", gain);
        text += gainText;
    }
    if (playState() == PlayState::Stopped) {
        text += "   [stopped]";
    } else if (playState() == PlayState::Paused) {
        text += "   [paused]";
    }
    showStatus(text);
}

// Hands what the player changed to the bus and the status line (or, with no
// status line, a line per track as it starts).
void tellChanges(bool quiet) {
    std::int32_t started = 0;
    while (takeStartedTrack(started)) {
        if (!statusShown() && !quiet) {
            std::printf("%s   %s\n", trackLabel(started).c_str(),
                        timeText(framesOfSlot(started)).c_str());
            std::fflush(stdout);
        }
    }
    const unsigned changes = takeChanges();
    busAnnounce(changes);
    drawStatus((changes & ChangedShown) != 0);
}

void handleKey(Key key) {
    switch (key) {
    case Key::PlayPause:
        playOrPause();
        break;
    case Key::Back10:
        seekBy(-10 * SampleRate);
        break;
    case Key::Forward10:
        seekBy(10 * SampleRate);
        break;
    case Key::Back60:
        seekBy(-60 * SampleRate);
        break;
    case Key::Forward60:
        seekBy(60 * SampleRate);
        break;
    case Key::Next:
        nextTrack();
        break;
    case Key::Previous:
        previousTrack();
        break;
    case Key::Quit:
        quitPlaying();
        break;
    case Key::None:
        break;
    }
}

void handleKeys(const std::string& keys) {
    for (const char code : keys) {
        playerFollow();
        handleKey(keyOf(code));
        if (playerFinished()) {
            return;
        }
    }
}

int SignalFd = -1;
int QuitSignal = 0;

void takeSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaddset(&signals, signal);
    }
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    SignalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
}

void handleSignals() {
    signalfd_siginfo info{};
    while (read(SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGTSTP) {
            // The shell gets its terminal back as it was; the sound holds.
            const bool wasPaused = playState() != PlayState::Playing;
            pausePlaying();
            clearStatus();
            const bool keys = inKeyMode();
            leaveKeyMode();
            kill(getpid(), SIGSTOP);
            if (keys) {
                enterKeyMode();
            }
            if (!wasPaused) {
                resumePlaying();
            }
        } else if (signal == SIGCONT) {
            enterKeyMode();
        } else if (signal == SIGWINCH) {
            statusResized();
        } else {
            // Ctrl-C too ends by its signal, after the terminal and the
            // position are put right, so that a shell loop around the
            // player stops with it.
            QuitSignal = signal;
            quitPlaying();
        }
    }
}

void savePlace(const std::string& identity) {
    if (identity.empty() || heardSlot() < 0) {
        return;
    }
    SavedPosition position;
    position.queue = playOptions().tracks;
    position.order = playingOrder();
    position.shuffle = shuffled();
    // Played to the end: the next run begins the queue again.
    if (!playerEnded()) {
        position.slot = heardSlot();
        position.frame = heardFrame();
    }
    std::string error;
    if (!savePosition(identity, position, error)) {
        printError("the position is not kept: " + error);
    }
}

// The tracks in the order they are to be heard, from the track heard on:
// the order in which their loudness is worth knowing.
std::vector<std::int32_t> tracksAhead() {
    std::vector<std::int32_t> numbers;
    for (std::int32_t slot = std::max(heardSlot(), 0); slot < slotCount(); ++slot) {
        numbers.push_back(numberOfSlot(slot));
    }
    return numbers;
}

int play(const PlayOptions& options, const std::string& identity, GainMode gain) {
    gainsOpen(gain, options.bundle);
    if (!playerOpen(options)) {
        return PlayFailure;
    }
    takeSignals();
    statusOpen(options.quiet);
    enterKeyMode();
    busOpen();

    bool measuring = false;
    for (;;) {
        playerWork();
        tellChanges(options.quiet);
        if (playerFinished()) {
            break;
        }
        // Only once the first sound is on its way.
        if (!measuring) {
            measuring = true;
            gainsMeasure(options.bundle, tracksAhead());
        }

        std::array<pollfd, 16> fds{};
        int count = 0;
        int keyAt = -1;
        if (inKeyMode()) {
            keyAt = count;
            fds[static_cast<std::size_t>(count++)] = {STDIN_FILENO, POLLIN, 0};
        }
        const int signalAt = count;
        fds[static_cast<std::size_t>(count++)] = {SignalFd, POLLIN, 0};
        // Only a status line to redraw wants a regular wake-up; everything
        // else that can happen brings a descriptor or a deadline of its own.
        int timeout = statusShown() ? static_cast<int>(StatusEvery.count()) : QuietWait;
        const int held = heldKeysWait();
        if (held >= 0) {
            timeout = std::min(timeout, held);
        }
        const bool busWatched = busPollDescriptor(fds[static_cast<std::size_t>(count)], timeout);
        if (busWatched) {
            ++count;
        }
        const int gainAt = count;
        const bool gainWatched = gainsPollDescriptor(fds[static_cast<std::size_t>(count)]);
        if (gainWatched) {
            ++count;
        }
        const int playerAt = count;
        const int playerCount = playerPollDescriptors(
            fds.data() + count, static_cast<int>(fds.size()) - count, timeout);
        count += playerCount;
        if (poll(fds.data(), static_cast<nfds_t>(count), timeout) < 0 && errno != EINTR) {
            break;
        }
        // The output hears of its events before a key or call can use it.
        playerPollEvents(fds.data() + playerAt, playerCount);
        if (fds[static_cast<std::size_t>(signalAt)].revents != 0) {
            handleSignals();
        }
        if (gainWatched && fds[static_cast<std::size_t>(gainAt)].revents != 0) {
            gainsTake();
        }
        std::string keys;
        if (keyAt >= 0 && fds[static_cast<std::size_t>(keyAt)].revents != 0) {
            readKeys(keys);
        }
        if (heldKeysWait() == 0) {
            heldKeysTimedOut(keys);
        }
        handleKeys(keys);
        if (busWatched) {
            playerFollow();
            while (busProcessOne()) {
                tellChanges(options.quiet);
            }
        }
    }
    playerClose();
    savePlace(identity);
    endStatus();
    leaveKeyMode();
    busClose();
    // Last, with the sound held and the terminal given back: the measuring
    // thread, at its low priority, may wait a moment for a busy core.
    gainsClose();
    if (QuitSignal != 0) {
        std::signal(QuitSignal, SIG_DFL);
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, QuitSignal);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        raise(QuitSignal);
    }
    return playerExitStatus();
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays the tracks of a Zelvor music bundle one after another, without gaps.",
                 "zelvor-play"};
    app.set_version_flag("--version", "zelvor-play " ZELVOR_VERSION);
    app.footer(KeysHelp);

    PlayOptions options;
    std::vector<std::string> tracks;
    std::string start;
    bool repeat = false;
    bool resume = false;
    bool listDevices = false;
    std::string gain;
    app.add_option("bundle", options.bundle,
                   "The music bundle, a folder, CD image or drive holding it (searched for "
                   "when not named)");
    auto* const tracksOption =
        app.add_option("tracks", tracks, "Track numbers (0 to 61) or all (the default), in order");
    auto* const shuffleOption = app.add_flag(
        "--shuffle", options.shuffle, "Play the tracks in a random order, a new one each round");
    app.add_flag("--repeat", repeat, "Start again after the last track");
    auto* const startOption =
        app.add_option("--start", start, "Begin the first track at TIME (SECONDS, M:SS or H:MM:SS)")
            ->type_name("TIME");
    app.add_flag(
           "--resume", resume,
           "Go on from where the last run on this bundle stopped: its tracks, order and frame")
        ->excludes(tracksOption)
        ->excludes(shuffleOption)
        ->excludes(startOption);
    app.add_option("-D,--device", options.device,
                   "The ALSA PCM to play through (without it: the sound server when one "
                   "answers, else ALSA's default)")
        ->type_name("PCM");
    app.add_option("--gain", gain,
                   "Loudness matching: album, track or off (album in order, track with "
                   "--shuffle)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"album", "track", "off"}));
    app.add_flag("--list-devices", listDevices, "List the ALSA PCMs that can play, and exit");
    app.add_flag("-q,--quiet", options.quiet, "No status line, no line per track");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : ExitUsage;
    }
    if (listDevices) {
        if (!listPlaybackDevices()) {
            printError("ALSA knows no playback device");
            return PlayFailure;
        }
        return 0;
    }
    takeTrackFromBundle(options.bundle, tracks);
    if (!locateBundle("zelvor-play", options.bundle)) {
        return PlayFailure;
    }
    if (tracks.empty()) {
        tracks.push_back("all");
    }
    if (!parseTracks(tracks, options.tracks)) {
        return ExitUsage;
    }
    if (!start.empty()) {
        options.startFrame = parseTime(start);
        if (options.startFrame < 0) {
            printError("--start takes SECONDS, M:SS or H:MM:SS, not '" + start + "'");
            return ExitUsage;
        }
    }
    options.loop = repeat ? LoopMode::Playlist : LoopMode::None;
    const std::string identity = bundleIdentity(options.bundle);
    if (resume && !identity.empty()) {
        SavedPosition saved;
        std::string error;
        if (loadPosition(identity, saved, error)) {
            options.tracks = saved.queue;
            options.order = saved.order;
            options.shuffle = saved.shuffle;
            options.startSlot = saved.slot;
            options.startFrame = saved.frame;
        } else if (!error.empty()) {
            printError("the saved position is ignored: " + error);
        }
    }
    // Without --gain the mode follows the order, also when shuffle is
    // switched while playing.
    GainMode gainMode = GainMode::Auto;
    if (gain == "album") {
        gainMode = GainMode::Album;
    } else if (gain == "track") {
        gainMode = GainMode::Track;
    } else if (gain == "off") {
        gainMode = GainMode::Off;
    }
    return play(options, identity, gainMode);
}
