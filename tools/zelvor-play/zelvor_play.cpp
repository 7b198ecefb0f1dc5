// zelvor-play: plays the tracks of a Zelvor music bundle one after another
// without a gap, with a time display, keys for pause, seek and skip, and
// MPRIS for the desktop's media keys.
// GCC 12 sees a null dereference in CLI11's inlined string splitting that
// cannot happen; the warning is silenced for the parser's code only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <CLI/CLI.hpp>
#pragma GCC diagnostic pop
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "driver/catalogue.h"
#include "tools/common/bundle_search.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/player.h"
#include "zelvor_version.h"

namespace {

constexpr int ExitUsage = 2;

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
    return static_cast<std::int64_t>(total * PlayRate + 0.5);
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
    "The status line shows the track's number of 62, its title, the time heard and the "
    "track's length. Without a terminal one line is printed per track as it starts. With a "
    "D-Bus session bus the player is also org.mpris.MediaPlayer2.zelvorplay (MPRIS 2): media "
    "keys, panels, playerctl.\n"
    "\n"
    "Exit status: 0 after playing, 1 when nothing could be played (no bundle, no playable "
    "track, no audio device), 2 for a mistake on the command line.";

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Plays the tracks of a Zelvor music bundle one after another, without gaps.",
                 "zelvor-play"};
    app.set_version_flag("--version", "zelvor-play " ZELVOR_VERSION);
    app.footer(KeysHelp);

    PlayOptions options;
    std::vector<std::string> tracks;
    std::string start;
    bool shuffle = false;
    bool listDevices = false;
    app.add_option("bundle", options.bundle,
                   "The music bundle, a folder, CD image or drive holding it (searched for "
                   "when not named)");
    app.add_option("tracks", tracks, "Track numbers (0 to 61) or all (the default), in order");
    app.add_flag("--shuffle", shuffle, "Play the tracks in a random order");
    app.add_flag("--repeat", options.repeat, "Start again after the last track");
    app.add_option("--start", start, "Begin the first track at TIME (SECONDS, M:SS or H:MM:SS)")
        ->type_name("TIME");
    app.add_option("-D,--device", options.device, "The ALSA PCM to play through")
        ->type_name("PCM")
        ->capture_default_str();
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
    if (shuffle) {
        std::shuffle(options.tracks.begin(), options.tracks.end(),
                     std::mt19937(std::random_device{}()));
    }
    return playTracks(options);
}
