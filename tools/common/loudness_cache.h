#pragma once
// The loudness figures of a whole bundle, kept between runs and shared by
// zelvor-play and zelvor-export: whichever measured a bundle first, the
// other reads its figures instead of measuring again. One file per bundle
// in $XDG_CACHE_HOME/zelvortrack/ (~/.cache when it is not set), named by
// the bundle's identity (bundle_identity.h).
//
// The identity survives an update in place by zelvor-pack, which keeps the
// bundle's length and first track; so the file also holds a fingerprint of
// every track's header and block table, and is another bundle's figures
// when that differs.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "tools/common/loudness.h"

// The figures are measured at SampleRate: the samples as the player plays
// them and zelvor-export writes them.

// Every visible track's figure, by number, and the album's.
struct BundleLoudness {
    std::vector<Loudness> tracks;
    Loudness album;
};

// What a bundle's figures are kept under: its identity and the fingerprint
// of its tracks' tables. Both empty when the bundle cannot be read, and
// nothing is kept then.
struct LoudnessKey {
    std::string identity;
    std::string tables;
};
LoudnessKey loudnessKey(const std::string& place);

// The file that keeps the figures; "" when there is no key, or no folder
// for caches (neither XDG_CACHE_HOME nor HOME names one).
std::string loudnessCacheFile(const LoudnessKey& key);

// True with the figures kept for the bundle. A file that is damaged
// anywhere, another bundle's, of another rate or format gives none.
bool loadBundleLoudness(const LoudnessKey& key, BundleLoudness& figures);
// Writes the figures (one for each visible track) whole, through a
// temporary file renamed over the old one (writeFileCompletely), its folder
// made when missing; false with the reason.
bool saveBundleLoudness(const LoudnessKey& key, const BundleLoudness& figures, std::string& error);
