#include "tools/zelvor-play/gain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "bundle/catalogue.h"
#include "tools/common/loudness.h"
#include "tools/common/user_folders.h"
#include "tools/zelvor-play/gain_scan.h"
#include "tools/zelvor-play/resume.h"

namespace {

constexpr const char* Header = "zelvor-play gains 1";
constexpr std::size_t MostFileBytes = 1u << 20;

GainMode Mode = GainMode::Off;
std::string Identity;
std::vector<Loudness> Tracks; // by visible number
std::vector<bool> Known;
Loudness Album;
bool AlbumKnown = false;

// The thread measuring the bundle, and whether its figures are still on
// their way (false once it has handed its last, or when none was begun).
GainScan Scan;
bool Awaiting = false;
std::vector<GainFigure> Arrived;

std::string cacheFile() {
    const std::string folder = userFolder(UserFolder::Cache, "zelvor-play");
    return folder.empty() ? "" : folder + "/" + Identity + ".gains";
}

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

// The whole file or nothing: a file that is damaged anywhere, or another
// bundle's, gives no figure at all.
void loadCache() {
    const std::string path = cacheFile();
    std::FILE* const file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return;
    }
    std::string text(MostFileBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    const std::size_t checkAt = text.rfind("check ");
    if (text.size() > MostFileBytes || checkAt == std::string::npos ||
        text.substr(checkAt) != "check " + checksumText(text.substr(0, checkAt)) + "\n") {
        return;
    }
    std::istringstream lines(text.substr(0, checkAt));
    std::string line;
    if (!std::getline(lines, line) || line != Header || !std::getline(lines, line) ||
        line != "bundle " + Identity) {
        return;
    }
    std::vector<std::pair<std::int32_t, Loudness>> tracks;
    bool albumSeen = false;
    Loudness album;
    while (std::getline(lines, line)) {
        bool isAlbum = false;
        std::int32_t number = 0;
        Loudness loudness;
        if (!readLine(line, isAlbum, number, loudness) || (isAlbum && albumSeen)) {
            return;
        }
        if (isAlbum) {
            albumSeen = true;
            album = loudness;
        } else {
            tracks.emplace_back(number, loudness);
        }
    }
    if (!albumSeen || tracks.size() != Tracks.size()) {
        return;
    }
    for (const auto& [number, loudness] : tracks) {
        take(false, number, loudness);
    }
    take(true, 0, album);
    if (!allKnown()) {
        // A track named twice and another missing.
        Known.assign(Known.size(), false);
        AlbumKnown = false;
    }
}

// Written whole under another name and renamed over the old: a crash
// leaves the old file or none, never half of one.
void saveCache() {
    const std::string path = cacheFile();
    if (path.empty()) {
        return;
    }
    std::string text = std::string(Header) + "\nbundle " + Identity + "\n";
    for (std::size_t number = 0; number < Tracks.size(); ++number) {
        text += "track " + std::to_string(number) + " " + loudnessText(Tracks[number]) + "\n";
    }
    text += "album " + loudnessText(Album) + "\n";
    text += "check " + checksumText(text) + "\n";
    // Not kept is only measured again next time.
    std::string error;
    writeStateFile(path, text, error);
}

GainMode modeFor(bool shuffled) {
    if (Mode == GainMode::Auto) {
        return shuffled ? GainMode::Track : GainMode::Album;
    }
    return Mode;
}

} // namespace

void gainsOpen(GainMode mode, const std::string& identity) {
    Mode = mode;
    Identity = identity;
    Tracks.assign(static_cast<std::size_t>(visibleCount()), Loudness{});
    Known.assign(Tracks.size(), false);
    AlbumKnown = false;
    if (Mode != GainMode::Off && !Identity.empty()) {
        loadCache();
    }
}

void gainsMeasure(const std::string& bundle, const std::vector<std::int32_t>& first) {
    if (Mode == GainMode::Off || allKnown() || Scan.thread.joinable()) {
        return;
    }
    Awaiting = startGainScan(Scan, bundle, first);
}

bool gainsPollDescriptor(pollfd& fd) {
    if (!Awaiting) {
        return false;
    }
    fd = {Scan.wake, POLLIN, 0};
    return true;
}

void gainsTake() {
    if (!Awaiting) {
        return;
    }
    Arrived.clear();
    const bool finished = takeGainFigures(Scan, Arrived);
    for (const GainFigure& figure : Arrived) {
        take(figure.album, figure.number, figure.loudness);
    }
    if (finished) {
        // What the thread measured is all there is. It ends on its own and
        // is waited for when playing is over, never while playing.
        Awaiting = false;
        if (allKnown() && !Identity.empty()) {
            saveCache();
        }
    }
}

void gainsClose() {
    stopGainScan(Scan);
    Awaiting = false;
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
