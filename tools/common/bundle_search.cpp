/*
 * Finds the bundle when none is named and settles the tools' bundle argument. findBundleCandidates
 * tries places in a fixed order: the current folder, the CD image files in it, then the media
 * mounted under root's media, run/media and mnt trees, then the fixed CD mount points. A place
 * counts when openBundleSource opens it. takeTrackFromBundle and locateBundle use that search, and
 * locateBundle reports through std::fprintf.
 */
#include "tools/common/bundle_search.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/bundle_source.h"
#include "tools/common/track_survey.h"

namespace {

namespace fs = std::filesystem;

// Only a probe: the opened file is closed at once, and the place is opened again when used.
bool holdsBundle(const fs::path& place) {
    const BundleSource source = openBundleSource(utf8Of(place).c_str());
    if (source.file == nullptr) {
        return false;
    }
    std::fclose(source.file);
    return true;
}

// The entries of folder in name order (none when it cannot be read).
std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    // The error_code overloads end the walk at the first failure instead of throwing, so an
    // unreadable folder gives the entries read so far, possibly none.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        entries.push_back(entry->path());
    }
    // Sorted, because directory_iterator gives no set order; sorting keeps the candidates' order,
    // and so the first one, the same from run to run.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool isImageName(const fs::path& path) {
    // Lowercased so that ".ISO" and ".Cue" match as well.
    std::string extension = utf8Of(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A .bin beside its .cue is the same image: only the cue is offered.
    if (extension == ".bin") {
        fs::path cue = path;
        std::error_code error;
        // replace_extension changes cue in place, so the second check looks for the ".CUE"
        // spelling. A failed check reads as absent, so the .bin is then offered.
        return !fs::exists(cue.replace_extension(".cue"), error) &&
               !fs::exists(cue.replace_extension(".CUE"), error);
    }
    return extension == ".iso" || extension == ".cue";
}

} // namespace

std::vector<std::string> findBundleCandidates(const std::string& root) {
    std::vector<std::string> found;
    const auto consider = [&](const fs::path& place) {
        if (holdsBundle(place)) {
            found.push_back(utf8Of(place));
        }
    };

    // The current folder itself is tried first, since openBundleSource accepts a folder holding
    // the bundle.
    consider(".");
    for (const fs::path& entry : entriesOf(".")) {
        std::error_code error;
        // is_regular_file leaves out a folder whose name ends like an image's.
        if (isImageName(entry) && fs::is_regular_file(entry, error)) {
            consider(entry);
        }
    }

    std::vector<fs::path> mounts;
    // Two levels, root/media/USER/MEDIUM; /mnt below holds its media one level down.
    for (const char* parent : {"/media", "/run/media"}) {
        for (const fs::path& user : entriesOf(root + parent)) {
            for (const fs::path& medium : entriesOf(user)) {
                mounts.push_back(medium);
            }
        }
    }
    for (const fs::path& medium : entriesOf(root + "/mnt")) {
        mounts.push_back(medium);
    }
    // A CD mounted straight under /media, or where older systems put it.
    for (const char* point : {"/media/cdrom", "/media/cdrom0", "/cdrom", "/mnt/cdrom"}) {
        // Added whether or not they exist; the is_directory check below drops the absent ones.
        mounts.emplace_back(root + point);
    }
    for (const fs::path& medium : mounts) {
        std::error_code error;
        // Skips a place already found, so /mnt/cdrom, listed both as an entry of /mnt and as a
        // fixed point, is not reported twice.
        const bool seen = std::find(found.begin(), found.end(), utf8Of(medium)) != found.end();
        if (!seen && fs::is_directory(medium, error)) {
            consider(medium);
        }
    }
    return found;
}

// GCC 12 for Windows sees a null dereference that cannot happen in the
// string copy that vector::insert inlines; silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
void takeTrackFromBundle(std::string& bundle, std::vector<std::string>& tracks) {
    std::error_code error;
    std::vector<std::int32_t> numbers;
    std::string notTrack;
    // The existence check comes first, so a file or folder named like a number stays the bundle;
    // with error set, a failed check reads as absent.
    if (!bundle.empty() && !fs::exists(pathOf(bundle.c_str()), error) &&
        parseTrackNumbers({bundle}, false, numbers, notTrack)) {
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
        std::fprintf(stderr,
                     "%s: no bundle named, and no zelvormusic.bun found on mounted media or in "
                     "the current folder\n",
                     program);
        return false;
    }
    if (candidates.size() > 1) {
        std::fprintf(stderr, "%s: the bundle is in %zu places:\n", program, candidates.size());
        for (const std::string& place : candidates) {
            std::fprintf(stderr, "  %s\n", place.c_str());
        }
    }
    // The first candidate in search order, the current folder before any medium.
    bundle = candidates.front();
    std::fprintf(stderr, "%s: using the bundle in %s\n", program, bundle.c_str());
    return true;
}
