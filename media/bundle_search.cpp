#include "media/bundle_search.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "media/bundle_source.h"
#include "media/cue_sheet.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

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
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        entries.push_back(entry->path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The files a cue sheet names, where they are (none when it is no sheet).
std::vector<fs::path> cueFilesOf(const fs::path& cue) {
    std::vector<fs::path> files;
    std::error_code error;
    const auto size = fs::file_size(cue, error);
    if (error || size > MaxCueSheetBytes) {
        return files;
    }
    std::FILE* const in = openRegularFile(utf8Of(cue).c_str());
    if (in == nullptr) {
        return files;
    }
    std::string text(MaxCueSheetBytes, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), in));
    std::fclose(in);
    CueSheet sheet;
    if (!parseCueSheet(text, sheet)) {
        return files;
    }
    const fs::path folder = cue.parent_path().empty() ? fs::path(".") : cue.parent_path();
    for (const std::string& named : sheet.files) {
        const fs::path file = resolveCueFile(folder, named);
        if (!file.empty()) {
            files.push_back(file);
        }
    }
    return files;
}

std::string extensionOf(const fs::path& path) {
    std::string extension = utf8Of(path.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

std::vector<std::string> findBundleCandidates(const std::string& root) {
    std::vector<std::string> found;
    const auto consider = [&](const fs::path& place) {
        if (holdsBundle(place)) {
            found.push_back(utf8Of(place));
        }
    };

    consider(".");
    // In name order; the files a cue sheet that holds the bundle names (its
    // .bin, or a Redump set's track files) are the same image, and only the
    // cue is offered. Beside one that cannot be read (it names another
    // file, or is damaged) a .bin is offered.
    const std::vector<fs::path> here = entriesOf(".");
    std::vector<fs::path> heldByCue;
    std::vector<fs::path> namedByCue;
    for (const fs::path& entry : here) {
        std::error_code error;
        if (extensionOf(entry) == ".cue" && fs::is_regular_file(entry, error) &&
            holdsBundle(entry)) {
            heldByCue.push_back(entry);
            const std::vector<fs::path> files = cueFilesOf(entry);
            namedByCue.insert(namedByCue.end(), files.begin(), files.end());
        }
    }
    for (const fs::path& entry : here) {
        std::error_code error;
        const std::string extension = extensionOf(entry);
        if (!fs::is_regular_file(entry, error)) {
            continue;
        }
        const bool named =
            std::any_of(namedByCue.begin(), namedByCue.end(), [&](const fs::path& file) {
                std::error_code ignored;
                return fs::equivalent(file, entry, ignored);
            });
        if (extension == ".cue" &&
            std::find(heldByCue.begin(), heldByCue.end(), entry) != heldByCue.end()) {
            found.push_back(utf8Of(entry));
        } else if ((extension == ".iso" || extension == ".bin" || extension == ".img") && !named) {
            consider(entry);
        }
    }

    // Each medium's mount point itself (a disc mounted straight at /mnt or
    // /media/NAME) and the folders in it (/media/USER/NAME, /mnt/NAME).
    std::vector<fs::path> mounts;
    for (const fs::path& entry : entriesOf(root + "/media")) {
        mounts.push_back(entry);
        for (const fs::path& medium : entriesOf(entry)) {
            mounts.push_back(medium);
        }
    }
    for (const fs::path& user : entriesOf(root + "/run/media")) {
        for (const fs::path& medium : entriesOf(user)) {
            mounts.push_back(medium);
        }
    }
    mounts.emplace_back(root + "/mnt");
    for (const fs::path& medium : entriesOf(root + "/mnt")) {
        mounts.push_back(medium);
    }
    // Where older systems put the CD.
    for (const char* point : {"/cdrom", "/mnt/cdrom"}) {
        mounts.emplace_back(root + point);
    }
    // One place per disc, however many links lead to it (Debian's
    // /media/cdrom beside /media/cdrom0): the same folder is the same
    // device and inode, or the file identity where the system has no inodes.
    std::vector<fs::path> seen{"."};
    for (const fs::path& medium : mounts) {
        std::error_code error;
        const auto same = [](const fs::path& place, const fs::path& other) {
            std::error_code ignored;
            return fs::equivalent(place, other, ignored);
        };
        // Nor the bundle's own folder in a place already found (/mnt and
        // /mnt/zelvor are one disc).
        const bool inFound = std::any_of(found.begin(), found.end(), [&](const std::string& place) {
            return same(pathOf(place.c_str()), medium.parent_path());
        });
        if (!fs::is_directory(medium, error) || inFound ||
            std::any_of(seen.begin(), seen.end(),
                        [&](const fs::path& place) { return same(place, medium); })) {
            continue;
        }
        seen.push_back(medium);
        consider(medium);
    }

#ifndef _WIN32
    // Last, a disc in a drive that is not mounted (/dev/cdrom, /dev/sr0):
    // read through the drive itself, unless it is the device of a place
    // already found or reached through another of its names.
    std::vector<dev_t> devices;
    for (const std::string& place : found) {
        struct stat status {};
        if (::stat(place.c_str(), &status) == 0) {
            devices.push_back(status.st_dev);
        }
    }
    for (const fs::path& entry : entriesOf(root + "/dev")) {
        const std::string name = utf8Of(entry.filename());
        const bool drive =
            name == "cdrom" || (name.size() > 2 && name.starts_with("sr") &&
                                std::all_of(name.begin() + 2, name.end(),
                                            [](char c) { return c >= '0' && c <= '9'; }));
        struct stat status {};
        if (!drive || ::stat(entry.c_str(), &status) != 0 || !S_ISBLK(status.st_mode) ||
            std::find(devices.begin(), devices.end(), status.st_rdev) != devices.end()) {
            continue;
        }
        devices.push_back(status.st_rdev);
        consider(entry);
    }
#endif
    return found;
}
