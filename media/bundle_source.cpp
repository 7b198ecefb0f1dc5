/*
 * Opens the bundle from whatever a path names. A folder is searched for the bundle, in itself or
 * in its zelvor folder, by long or 8.3 name with letter case ignored. A regular file or block
 * device is first offered to openBundleInImage, and is read as a plain file only when that answers
 * NotAnImage. Anything else ends in a fault. A plain file reaches the decoder as a ByteSource
 * whose context is its FILE*, read through readFileSourceAt. Faults become printed text through
 * bundleSourceProblem, bundleSourceMessage and bundleSourceFailure, each built on the one before.
 */
#include "media/bundle_source.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "media/disc_image.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;

// True only for a whole-name match with ASCII case ignored: "ZELVORMUSIC.BUN" matches
// "zelvormusic.bun", while "zelvormusic.bun.bak" passes the loop and then fails the length test.
bool sameName(const std::string& entry, const char* wanted) {
    std::size_t i = 0;
    for (; wanted[i] != '\0'; ++i) {
        if (i >= entry.size() || std::tolower(static_cast<unsigned char>(entry[i])) !=
                                     std::tolower(static_cast<unsigned char>(wanted[i]))) {
            return false;
        }
    }
    return i == entry.size();
}

// The entry of folder called name, letter case ignored: a CD's names reach
// the system in upper or lower case depending on how it is mounted.
fs::path findInFolder(const fs::path& folder, const char* name) {
    std::error_code error;
    // An unreadable folder ends the walk quietly and gives an empty path; where several names
    // differ only in case, the first one the iterator yields wins.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (sameName(utf8Of(entry->path().filename()), name)) {
            return entry->path();
        }
    }
    return {};
}

// The bundle in folder, by its name or its 8.3 name.
fs::path findBundleIn(const fs::path& folder) {
    // The short name is looked for only when no entry carries the long name.
    const fs::path bundle = findInFolder(folder, BundleName);
    return bundle.empty() ? findInFolder(folder, BundleShortName) : bundle;
}

std::size_t readFileSourceAt(const ByteSource& source, std::int64_t position, std::uint8_t* buffer,
                             std::size_t size) {
    // context is the FILE* that fileByteSource stored.
    return readFileAt(static_cast<std::FILE*>(source.context), position, buffer, size);
}

BundleSource openPlainFile(const char* path) {
    // Cleared so the EACCES test sees only what this open sets; any other failure, including one
    // that sets no errno, is reported as NotFound.
    errno = 0;
    std::FILE* const file = openRegularFile(path);
    if (file == nullptr) {
        return {.file = nullptr,
                .size = 0,
                .fault = errno == EACCES ? BundleSourceFault::PermissionDenied
                                         : BundleSourceFault::NotFound};
    }
    std::error_code error;
    const auto length = fs::file_size(pathOf(path), error);
    // When the length cannot be learned the source still opens with fault None, but with size 0.
    const std::int64_t size = error ? 0 : static_cast<std::int64_t>(length);
    return {.file = file,
            .size = size,
            .fault = BundleSourceFault::None,
            .bytes = fileByteSource(file, size),
            .inImage = false};
}

} // namespace

fs::path bundleInFolder(const fs::path& folder) {
    // The folder that holds the bundle, or the CD's root with its "zelvor"
    // folder.
    std::error_code error;
    fs::path bundle = findBundleIn(folder);
    // An entry with the bundle's name that is a folder is passed over like a missing one; the
    // zelvor folder is then tried, and an empty path results when that has none either.
    if (bundle.empty() || fs::is_directory(bundle, error)) {
        const fs::path inner = findInFolder(folder, BundleFolderName);
        bundle = inner.empty() ? fs::path{} : findBundleIn(inner);
    }
    return bundle;
}

ByteSource fileByteSource(std::FILE* file, std::int64_t size) {
    return {.readAt = readFileSourceAt, .context = file, .size = size};
}

BundleSource openBundleSource(const char* path) {
    std::error_code error;
    const fs::file_status status = fs::status(pathOf(path), error);
    // Only a refused lookup is told apart here; other lookup errors leave a status that fails
    // every test below and end as NotFound.
    if (error == std::errc::permission_denied) {
        return {.file = nullptr, .size = 0, .fault = BundleSourceFault::PermissionDenied};
    }
    if (fs::is_directory(status)) {
        const fs::path bundle = bundleInFolder(pathOf(path));
        if (bundle.empty()) {
            return {.file = nullptr, .size = 0, .fault = BundleSourceFault::NoBundleInFolder};
        }
        // A bundle found in a folder is always opened as a plain file, never as an image.
        return openPlainFile(utf8Of(bundle).c_str());
    }
    if (fs::is_regular_file(status) || fs::is_block_file(status)) {
        BundleSource image = openBundleInImage(path);
        // Any answer other than NotAnImage is final, whether success or fault.
        if (image.fault != BundleSourceFault::NotAnImage) {
            return image;
        }
        // A device that holds no readable image cannot be read as a bundle file.
        if (fs::is_block_file(status)) {
            return {.file = nullptr, .size = 0, .fault = BundleSourceFault::ImageUnreadable};
        }
        return openPlainFile(path);
    }
    // Something exists but is none of the above: a FIFO, socket or character device.
    if (fs::exists(status)) {
        return {.file = nullptr, .size = 0, .fault = BundleSourceFault::NotAFile};
    }
    return {.file = nullptr, .size = 0, .fault = BundleSourceFault::NotFound};
}

// Every enumerator has its case; the text after the switch is reached only for a value outside
// them.
const char* bundleSourceProblem(BundleSourceFault fault) {
    switch (fault) {
    case BundleSourceFault::None:
        return "found";
    case BundleSourceFault::NotFound:
        return "not found";
    case BundleSourceFault::NoBundleInFolder:
        return "no zelvormusic.bun there";
    case BundleSourceFault::NoBundleInImage:
        return "no zelvormusic.bun on the disc";
    case BundleSourceFault::BundleIsFolder:
        return "zelvormusic.bun is a folder in the image";
    case BundleSourceFault::ImageUnreadable:
        return "not a readable CD image";
    case BundleSourceFault::NoDisc:
        return "no disc in the drive";
    case BundleSourceFault::BundleOutside:
        return "zelvormusic.bun lies beyond the end of the image (cut short?)";
    case BundleSourceFault::NotAFile:
        return "not a file, folder, image or CD drive";
    case BundleSourceFault::NotAnImage:
        return "not a CD image";
    case BundleSourceFault::PermissionDenied:
        return "permission denied";
    case BundleSourceFault::CueUnreadable:
        return "not a readable cue sheet";
    case BundleSourceFault::DataFileMissing:
        return "the cue sheet's data file is missing";
    case BundleSourceFault::DataFileNotAFile:
        return "the cue sheet's data file is not a regular file";
    }
    return "cannot be read";
}

std::string bundleSourceMessage(const BundleSource& source) {
    const std::string problem = bundleSourceProblem(source.fault);
    if (source.detail.empty()) {
        return problem;
    }
    // The file's name after the problem with it; anything else in brackets.
    const bool names = source.fault == BundleSourceFault::DataFileMissing ||
                       source.fault == BundleSourceFault::DataFileNotAFile;
    // DataFileMissing with detail "disc.bin" gives "the cue sheet's data file is missing:
    // disc.bin"; PermissionDenied with a detail gives "permission denied (" then the detail and
    // ")".
    return names ? problem + ": " + source.detail : problem + " (" + source.detail + ")";
}

std::string bundleSourceFailure(const BundleSource& source) {
    // The caller prints this after the path, as in "x.bun not found"; any detail of a NotFound is
    // dropped.
    if (source.fault == BundleSourceFault::NotFound) {
        return " not found";
    }
    return ": " + bundleSourceMessage(source);
}
