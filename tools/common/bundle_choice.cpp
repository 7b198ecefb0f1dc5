/*
 * Settles the tools' optional bundle argument before the tracks are read. An argument that names
 * nothing on disk but parses as a track number is moved to the front of the tracks, and an empty
 * bundle is filled by a search reported on standard error. locateBundle returns at once for any
 * non-empty bundle, so takeTrackFromBundle has to run first for a track number there to be moved
 * rather than kept as the bundle.
 */
#include "tools/common/bundle_choice.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "media/bundle_search.h"
#include "media/bundle_source.h"
#include "platform/console_text.h"
#include "tools/common/track_survey.h"

namespace fs = std::filesystem;

// GCC 12 for Windows sees a null dereference that cannot happen in the
// string copy that vector::insert inlines; silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
void takeTrackFromBundle(std::string& bundle, std::vector<std::string>& tracks) {
    std::error_code error;
    std::vector<std::int32_t> numbers;
    std::string notTrack;
    // The existence check comes first, so a file or folder named like a number, such as "3", stays
    // the bundle; with error set, a failed check reads as absent.
    if (!bundle.empty() && !fs::exists(pathOf(bundle.c_str()), error) &&
        parseTrackNumbers({bundle}, false, numbers, notTrack)) {
        // Put at the front, because the bundle argument came before every track.
        tracks.insert(tracks.begin(), bundle);
        bundle.clear();
    }
}
#pragma GCC diagnostic pop

bool locateBundle(const char* program, std::string& bundle) {
    if (!bundle.empty()) {
        return true;
    }
    const std::vector<std::string> candidates = findBundleCandidates();
    if (candidates.empty()) {
        printText(stderr,
                  "%s: no bundle named, and no zelvormusic.bun found on mounted media or in "
                  "the current folder\n",
                  program);
        return false;
    }
    if (candidates.size() > 1) {
        printText(stderr, "%s: the bundle is in %zu places:\n", program, candidates.size());
        for (const std::string& place : candidates) {
            printText(stderr, "  %s\n", place.c_str());
        }
    }
    // The first candidate in search order.
    bundle = candidates.front();
    printText(stderr, "%s: using the bundle in %s\n", program, bundle.c_str());
    return true;
}
