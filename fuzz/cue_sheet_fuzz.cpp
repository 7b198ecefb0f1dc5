// Feeds cue sheets to our cue reader and, with the data file they name, to
// the lookup of the bundle in the data track: the sheet's lines, its
// tracks' modes and indexes, then (for a data track that does not begin its
// file) the volume descriptors and folder records read by our own ISO 9660
// lookup.
//
// Input: the cue sheet's text, a zero byte, then the bytes of the data file
// (named "data.bin" or anything else the sheet says, in the same folder).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz/scratch_folder.h"
#include "media/bundle_source.h"
#include "media/cue_sheet.h"
#include "platform/files.h"

namespace {

// False where the system takes no file of that name (too long, say).
bool writeAll(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* const out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    if (size > 0 && std::fwrite(bytes, 1, size, out) != size) {
        std::abort();
    }
    std::fclose(out);
    return true;
}

// A name that stays in the fuzzer's own folder: the lookup must never be
// sent through the machine's other files.
bool staysHere(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name != "." && name != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string Folder = scratchFolder("zelvor-cue");
    const auto* const end = data + size;
    const auto* const zero = std::find(data, end, std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(data),
                                static_cast<std::size_t>(zero - data));

    CueSheet sheet;
    if (!parseCueSheet(text, sheet)) {
        return 0;
    }
    // What the reader accepted is a sheet: files for every track, numbers
    // rising, each INDEX 01 at or after the track's first index.
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        const CueSheetTrack& track = sheet.tracks[t];
        if (track.file >= sheet.files.size() || track.first < 0 || track.start < track.first ||
            (t > 0 && track.number <= sheet.tracks[t - 1].number)) {
            std::abort();
        }
    }
    CueDataTrack track{};
    if (!findCueDataTrack(sheet, track)) {
        return 0;
    }
    if (track.file >= sheet.files.size() || track.startByte < 0 || track.dataSkip < 0 ||
        track.dataSkip + 2048 > track.sectorBytes) {
        std::abort();
    }
    if (!std::all_of(sheet.files.begin(), sheet.files.end(), staysHere)) {
        return 0;
    }
    const std::string& named = sheet.files[track.file];
    const std::uint8_t* const bytes = zero == end ? end : zero + 1;
    if (!writeAll(Folder + "/" + named, bytes, static_cast<std::size_t>(end - bytes)) ||
        !writeAll(Folder + "/disc.cue", data, text.size())) {
        return 0;
    }

    const BundleSource source = openBundleSource((Folder + "/disc.cue").c_str());
    std::error_code ignored;
    std::filesystem::remove(Folder + "/" + named, ignored);
    if (source.file == nullptr) {
        return 0;
    }
    // What the lookup accepted lies inside the data file, and reads whole.
    if (source.size < 0 || source.size > end - bytes) {
        std::abort();
    }
    static std::array<std::uint8_t, 64 * 1024> Buffer;
    const std::int64_t length = source.size;
    for (const std::int64_t at : {std::int64_t{0}, std::max<std::int64_t>(length - 5000, 0)}) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(length - at, Buffer.size()));
        if (readSourceAt(bundleBytes(source), at, Buffer.data(), Buffer.size()) != wanted) {
            std::abort();
        }
    }
    std::fclose(source.file);
    return 0;
}
