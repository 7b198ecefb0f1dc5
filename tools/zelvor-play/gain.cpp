#include "tools/zelvor-play/gain.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "tools/common/loudness.h"
#include "tools/common/loudness_cache.h"
#include "tools/common/tool_io.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/pcm_output.h"

namespace {

GainMode Mode = GainMode::Off;
// What the figures are kept under (tools/common/loudness_cache.h).
LoudnessKey Key;
std::vector<Loudness> Tracks; // by visible number
std::vector<bool> Known;
Loudness Album;
bool AlbumKnown = false;

pid_t Child = -1;
int ReadFd = -1;
std::string Partial; // the child's line not yet whole

// Shortest text that reads back as the same double.
std::string numberText(double value) {
    char text[64];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    return failure == std::errc{} ? std::string(text, end) : "0";
}

std::string loudnessText(const Loudness& loudness) {
    return std::string(loudness.measured ? "1 " : "0 ") + numberText(loudness.integrated) + " " +
           numberText(loudness.peak);
}

// "track NUMBER MEASURED LUFS PEAK" or "album MEASURED LUFS PEAK": the
// child's lines and the cache's. False for anything else.
bool readLine(const std::string& line, bool& album, std::int32_t& number, Loudness& loudness) {
    std::istringstream words(line);
    std::string kind;
    std::string measured;
    std::string integrated;
    std::string peak;
    std::string rest;
    words >> kind;
    album = kind == "album";
    if (!album) {
        std::string numberWord;
        words >> numberWord;
        const char* const end = numberWord.data() + numberWord.size();
        const auto [stop, failure] = std::from_chars(numberWord.data(), end, number);
        if (kind != "track" || failure != std::errc{} || stop != end || number < 0 ||
            number >= visibleCount()) {
            return false;
        }
    }
    words >> measured >> integrated >> peak;
    if (!words || (words >> rest) || (measured != "0" && measured != "1")) {
        return false;
    }
    loudness.measured = measured == "1";
    for (auto [text, value] :
         {std::pair{&integrated, &loudness.integrated}, std::pair{&peak, &loudness.peak}}) {
        const char* const end = text->data() + text->size();
        const auto [stop, failure] = std::from_chars(text->data(), end, *value);
        if (failure != std::errc{} || stop != end || !std::isfinite(*value)) {
            return false;
        }
    }
    // A peak of 16-bit samples lies within full scale; loudness far
    // outside what they can have would make the gain absurd.
    return loudness.peak >= 0 && loudness.peak <= 1.0 && loudness.integrated > -200 &&
           loudness.integrated < 20;
}

void take(bool album, std::int32_t number, const Loudness& loudness) {
    if (album) {
        Album = loudness;
        AlbumKnown = true;
    } else {
        Tracks[static_cast<std::size_t>(number)] = loudness;
        Known[static_cast<std::size_t>(number)] = true;
    }
}

bool allKnown() {
    return AlbumKnown && std::all_of(Known.begin(), Known.end(), [](bool known) { return known; });
}

// The figures kept are those of either program: both measure the samples
// as the player plays them.
static_assert(PlayRate == LoudnessRate);

// All the figures kept for the bundle, or none.
void loadCache() {
    BundleLoudness kept;
    if (!loadBundleLoudness(Key, kept)) {
        return;
    }
    for (std::size_t number = 0; number < kept.tracks.size(); ++number) {
        take(false, static_cast<std::int32_t>(number), kept.tracks[number]);
    }
    take(true, 0, kept.album);
}

void saveCache() {
    // Not kept is only measured again next time.
    std::string error;
    static_cast<void>(saveBundleLoudness(Key, {Tracks, Album}, error));
}

void writeAll(int fd, const std::string& text) {
    if (writeFully(fd, text.data(), text.size()) != text.size()) {
        _exit(1);
    }
}

// The child: measures every track of the bundle through its own opening of
// it, a line per figure as it is known.
[[noreturn]] void measureInChild(int out, pid_t parent, const std::string& bundle,
                                 const std::vector<std::int32_t>& first) {
    // Gone with the player, and never in its way.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);
    }
    setpriority(PRIO_PROCESS, 0, 19);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The player's descriptors (the bundle, whose read offset the two would
    // share, the device, the bus) are not the child's to touch.
    close_range(3, static_cast<unsigned>(out) - 1, 0);
    close_range(static_cast<unsigned>(out) + 1, ~0u, 0);
    std::string error;
    OpenBundle opened;
    if (!openBundle(opened, bundle, error)) {
        _exit(1);
    }
    const auto reader = std::make_unique<StreamReader>();
    std::vector<std::int32_t> numbers = first;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        numbers.push_back(number);
    }
    std::vector<LoudnessMeter> meters(static_cast<std::size_t>(visibleCount()));
    std::vector<bool> done(meters.size(), false);
    for (const std::int32_t number : numbers) {
        const auto at = static_cast<std::size_t>(number);
        if (number < 0 || at >= meters.size() || done[at]) {
            continue;
        }
        done[at] = true;
        const Loudness loudness = measureRow(*reader, opened, rowOfNumber(number),
                                             static_cast<std::int32_t>(PlayRate), meters[at]);
        writeAll(out, "track " + std::to_string(number) + " " + loudnessText(loudness) + "\n");
    }
    writeAll(out, "album " + loudnessText(albumLoudness(meters)) + "\n");
    _exit(0);
}

void endChild() {
    if (ReadFd >= 0) {
        close(ReadFd);
        ReadFd = -1;
    }
    if (Child > 0) {
        kill(Child, SIGKILL);
        waitpid(Child, nullptr, 0);
        Child = -1;
    }
    Partial.clear();
}

GainMode modeFor(bool shuffled) {
    if (Mode == GainMode::Auto) {
        return shuffled ? GainMode::Track : GainMode::Album;
    }
    return Mode;
}

} // namespace

void gainsOpen(GainMode mode, const std::string& bundle) {
    Mode = mode;
    Key = mode != GainMode::Off ? loudnessKey(bundle) : LoudnessKey{};
    Tracks.assign(static_cast<std::size_t>(visibleCount()), Loudness{});
    Known.assign(Tracks.size(), false);
    AlbumKnown = false;
    if (Mode != GainMode::Off) {
        loadCache();
    }
}

void gainsMeasure(const std::string& bundle, const std::vector<std::int32_t>& first) {
    if (Mode == GainMode::Off || allKnown() || Child > 0) {
        return;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t parent = getpid();
    Child = fork();
    if (Child == 0) {
        close(ends[0]);
        measureInChild(ends[1], parent, bundle, first);
    }
    close(ends[1]);
    if (Child < 0) {
        close(ends[0]);
        return;
    }
    ReadFd = ends[0];
    fcntl(ReadFd, F_SETFL, fcntl(ReadFd, F_GETFL) | O_NONBLOCK);
}

bool gainsPollDescriptor(pollfd& fd) {
    if (ReadFd < 0) {
        return false;
    }
    fd = {ReadFd, POLLIN, 0};
    return true;
}

void gainsTake() {
    if (ReadFd < 0) {
        return;
    }
    char bytes[4096];
    ssize_t got = 0;
    while ((got = read(ReadFd, bytes, sizeof bytes)) > 0) {
        Partial.append(bytes, static_cast<std::size_t>(got));
    }
    std::size_t end = 0;
    while ((end = Partial.find('\n')) != std::string::npos) {
        bool album = false;
        std::int32_t number = 0;
        Loudness loudness;
        if (readLine(Partial.substr(0, end), album, number, loudness)) {
            take(album, number, loudness);
        }
        Partial.erase(0, end + 1);
    }
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // The child is done (or gone): what it measured is all there is.
        endChild();
        if (allKnown()) {
            saveCache();
        }
    }
}

void gainsClose() {
    endChild();
}

bool trackGain(std::int32_t number, bool shuffled, double& decibels) {
    const GainMode mode = modeFor(shuffled);
    const auto at = static_cast<std::size_t>(number);
    if (mode == GainMode::Off || at >= Tracks.size()) {
        return false;
    }
    const bool album = mode == GainMode::Album;
    if (album ? !AlbumKnown : !Known[at]) {
        return false;
    }
    const Loudness& loudness = album ? Album : Tracks[at];
    // Silence, or too short to measure: left as it is.
    decibels = loudness.measured ? gainTo(ReplayGainReference, loudness) : 0.0;
    // Never louder than full scale allows at the peak.
    if (loudness.peak > 0) {
        decibels = std::min(decibels, -20.0 * std::log10(loudness.peak));
    }
    return true;
}
