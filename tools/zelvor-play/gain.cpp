#include "tools/zelvor-play/gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bundle/catalogue.h"
#include "tools/common/loudness.h"
#include "tools/common/loudness_cache.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/gain_scan.h"
#include "tools/zelvor-play/pcm_output.h"

namespace {

GainMode Mode = GainMode::Off;
std::string BundlePath;
// What the figures are kept under (tools/common/loudness_cache.h).
LoudnessKey Key;
std::vector<Loudness> Tracks; // by visible number
std::vector<bool> Known;
Loudness Album;
bool AlbumKnown = false;

// The thread measuring the bundle, and whether its figures are still on
// their way (false once it has handed its last, or when none was begun).
GainScan Scan;
bool Awaiting = false;
std::vector<GainFigure> Arrived;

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

GainMode modeFor(bool shuffled) {
    if (Mode == GainMode::Auto) {
        return shuffled ? GainMode::Track : GainMode::Album;
    }
    return Mode;
}

} // namespace

void gainsOpen(GainMode mode, const std::string& bundle) {
    Mode = mode;
    BundlePath = bundle;
    Key = mode != GainMode::Off ? loudnessKey(bundle) : LoudnessKey{};
    Tracks.assign(static_cast<std::size_t>(visibleCount()), Loudness{});
    Known.assign(Tracks.size(), false);
    AlbumKnown = false;
    if (Mode != GainMode::Off) {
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
        if (allKnown()) {
            saveCache();
        }
    }
}

void gainsClose() {
    stopGainScan(Scan);
    Awaiting = false;
}

void measureTrackNow(std::int32_t number, bool shuffled) {
    const auto at = static_cast<std::size_t>(number);
    if (modeFor(shuffled) != GainMode::Track || at >= Known.size() || Known[at]) {
        return;
    }
    // A reader and a bundle of its own: the player's are busy with the
    // track, and the scan's belong to its thread.
    std::string error;
    OpenBundle opened;
    if (!openBundle(opened, BundlePath, error)) {
        return;
    }
    const auto reader = std::make_unique<StreamReader>();
    LoudnessMeter meter;
    const Loudness loudness = measureRow(*reader, opened, rowOfNumber(number),
                                         static_cast<std::int32_t>(SampleRate), meter);
    stopMeter(meter);
    closeBundle(opened);
    take(false, number, loudness);
}

bool gainAwaited(std::int32_t number, bool shuffled) {
    const GainMode mode = modeFor(shuffled);
    const auto at = static_cast<std::size_t>(number);
    if (mode == GainMode::Off || at >= Known.size()) {
        return false;
    }
    return mode == GainMode::Album ? !AlbumKnown : !Known[at];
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
