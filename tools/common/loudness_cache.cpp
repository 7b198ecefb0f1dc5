/*
 * Keeps a bundle's measured loudness figures in a small text file per bundle and hands them back
 * only when the file matches, byte for byte, what would be written now. loudnessKey opens the
 * bundle and pairs its identity with a hash of every visible track's header and block table.
 * loudnessCacheFile turns that key into a path. saveBundleLoudness writes fileText there, and
 * loadBundleLoudness parses the lines, rebuilds the text from what it read and compares the two.
 * Both sides take the number of track lines from visibleCount(), so a file written under another
 * count is refused.
 */
#include "tools/common/loudness_cache.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "bundle/track.h"
#include "media/bundle_source.h"
#include "platform/file_commit.h"
#include "tools/common/bundle_identity.h"
#include "tools/common/track_survey.h"
#include "tools/common/user_folders.h"

namespace {

// 2: each figure with its true peak.
constexpr const char* Header = "zelvortrack loudness 2";
// Far above what 16-bit samples reach between them; a larger true peak is
// not a measured one.
constexpr double MostTruePeak = 4.0;
// Cap on a cache file's size; readCacheFile reads one byte past it so that a longer file shows up
// as too long rather than being cut to fit.
constexpr std::size_t MostFileBytes = 1u << 20;

// Appends the value's eight bytes lowest first, so the fingerprint does not depend on the host's
// byte order; e.g. 258 appends 02 01 and six zero bytes, and a negative value goes in as its
// two's-complement pattern.
void appendNumber(std::string& bytes, std::int64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        bytes += static_cast<char>(static_cast<std::uint64_t>(value) >> shift & 0xFF);
    }
}

// Every visible track's header and table as loaded: where each block lies,
// its stored size and codec, and how loading ended.
std::string tablesFingerprint(const OpenBundle& bundle) {
    // One track object on the heap, reused for every visible track.
    const auto track = std::make_unique<BundleTrack>();
    std::string bytes;
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        const TrackOpening opening =
            loadTrack(*track, bundle.bytes, rowForNumber(number).streamOffset);
        // The outcome, magic and dropped count go in even when loading failed, so a track that
        // stops loading, or fails in another way, changes the fingerprint.
        appendNumber(bytes, static_cast<std::int64_t>(opening.outcome));
        appendNumber(bytes, opening.magic);
        appendNumber(bytes, opening.droppedEntries);
        appendNumber(bytes, track->blocks.count);
        for (std::int32_t block = 0; block < track->blocks.count; ++block) {
            const auto at = static_cast<std::size_t>(block);
            appendNumber(bytes, track->blocks.absoluteOffset[at]);
            appendNumber(bytes, track->blocks.storedSize[at]);
            appendNumber(bytes, track->blocks.codec[at]);
        }
    }
    // The 64-bit FNV-1a hash of all these bytes, as hex text, is what LoudnessKey::tables holds.
    return hex64(fnv1a64(bytes.data(), bytes.size()));
}

// Shortest text that reads back as the same double.
std::string numberText(double value) {
    char text[64];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    // Should the conversion fail, "0" is written instead.
    return failure == std::errc{} ? std::string(text, end) : "0";
}

// Gives "M LUFS PEAK TRUEPEAK" with M 1 when measured; e.g. measured at -14.2 LUFS, peak 0.5 and
// true peak 0.51 gives "1 -14.2 0.5 0.51", the form readFigure reads.
std::string figureText(const Loudness& loudness) {
    return std::string(loudness.measured ? "1 " : "0 ") + numberText(loudness.integrated) + " " +
           numberText(loudness.peak) + " " + numberText(loudness.truePeak);
}

// True only when the whole word is one int32: "3" gives 3, while "3x", "" and out-of-range values
// give false.
bool readWhole(const std::string& word, std::int32_t& value) {
    const char* const end = word.data() + word.size();
    const auto [stop, failure] = std::from_chars(word.data(), end, value);
    return failure == std::errc{} && stop == end;
}

// "MEASURED LUFS PEAK TRUEPEAK" to the end of words; false for anything
// else, or figures that 16-bit samples cannot have.
bool readFigure(std::istringstream& words, Loudness& loudness) {
    std::string measured;
    std::string integrated;
    std::string peak;
    std::string truePeak;
    std::string rest;
    words >> measured >> integrated >> peak >> truePeak;
    // Fails when fewer than four words came, when a fifth follows, or when the flag is anything
    // but exactly "0" or "1".
    if (!words || (words >> rest) || (measured != "0" && measured != "1")) {
        return false;
    }
    loudness.measured = measured == "1";
    for (auto [text, value] :
         {std::pair{&integrated, &loudness.integrated}, std::pair{&peak, &loudness.peak},
          std::pair{&truePeak, &loudness.truePeak}}) {
        const char* const end = text->data() + text->size();
        const auto [stop, failure] = std::from_chars(text->data(), end, *value);
        // from_chars also parses "inf" and "nan"; isfinite turns those away.
        if (failure != std::errc{} || stop != end || !std::isfinite(*value)) {
            return false;
        }
    }
    // Peak within 0 to 1, true peak no lower than the peak and at most MostTruePeak, integrated
    // loudness strictly between -200 and 20; e.g. peak 0.9 with true peak 0.8 is refused.
    return loudness.peak >= 0 && loudness.peak <= 1.0 && loudness.truePeak >= loudness.peak &&
           loudness.truePeak <= MostTruePeak && loudness.integrated > -200 &&
           loudness.integrated < 20;
}

// Header, bundle identity, tables fingerprint and SampleRate come first, then one "track N" line
// per figure numbered from 0, the album line, and last a "check" line holding the FNV-1a hash of
// all the text before it.
std::string fileText(const LoudnessKey& key, const BundleLoudness& figures) {
    std::string text = std::string(Header) + "\nbundle " + key.identity + "\ntables " + key.tables +
                       "\nrate " + std::to_string(SampleRate) + "\n";
    for (std::size_t number = 0; number < figures.tracks.size(); ++number) {
        text += "track " + std::to_string(number) + " " + figureText(figures.tracks[number]) + "\n";
    }
    text += "album " + figureText(figures.album) + "\n";
    return text + "check " + hex64(fnv1a64(text.data(), text.size())) + "\n";
}

// The file's bytes, at most one more than MostFileBytes; false when it
// cannot be read.
bool readCacheFile(const std::string& path, std::string& text) {
    bool notRegular = false;
    // Anything but a regular file, such as a FIFO or a device under the cache file's name, is not
    // read.
    const int fd = openRegularFile(path, notRegular);
    if (fd < 0) {
        return false;
    }
    text.assign(MostFileBytes + 1, '\0');
    std::size_t done = 0;
    // Stops when the buffer is full, at end of file or on an error; the bytes already read are
    // kept for the caller's checks to judge.
    while (done < text.size()) {
        const auto got = read(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    text.resize(done);
    return true;
}

} // namespace

// Both fields stay empty when the bundle cannot be opened, and tables stays empty when the
// identity is empty; loudnessCacheFile then gives "".
LoudnessKey loudnessKey(const std::string& place) {
    LoudnessKey key;
    OpenBundle bundle;
    std::string error;
    if (!openBundle(bundle, place, error)) {
        return key;
    }
    key.identity = bundleIdentity(place);
    if (!key.identity.empty()) {
        key.tables = tablesFingerprint(bundle);
    }
    closeBundle(bundle);
    return key;
}

std::string loudnessCacheFile(const LoudnessKey& key) {
    if (key.identity.empty() || key.tables.empty()) {
        return "";
    }
    const std::string folder = userFolder(UserFolder::Cache, "zelvortrack");
    return folder.empty() ? "" : folder + "/" + key.identity + ".loudness";
}

bool loadBundleLoudness(const LoudnessKey& key, BundleLoudness& figures) {
    const std::string path = loudnessCacheFile(key);
    std::string text;
    // A file over the cap is refused before any parsing.
    if (path.empty() || !readCacheFile(path, text) || text.size() > MostFileBytes) {
        return false;
    }
    // The whole file or nothing: read as it would be written, and compared.
    const std::size_t checkAt = text.rfind("check ");
    if (checkAt == std::string::npos) {
        return false;
    }
    std::istringstream lines(text.substr(0, checkAt));
    std::string line;
    // The header, the bundle's identity and tables, the rate.
    for (int i = 0; i < 4; ++i) {
        // Read past unparsed: the final comparison with fileText, which writes them from the key
        // and SampleRate, verifies them.
        std::getline(lines, line);
    }
    BundleLoudness kept;
    kept.tracks.resize(static_cast<std::size_t>(visibleCount()));
    for (std::int32_t number = 0; number < visibleCount(); ++number) {
        // A missing line becomes an empty one, which fails the "track" test below.
        std::istringstream words(std::getline(lines, line) ? line : "");
        std::string kind;
        std::string numberWord;
        std::int32_t named = -1;
        words >> kind >> numberWord;
        if (kind != "track" || !readWhole(numberWord, named) || named != number ||
            !readFigure(words, kept.tracks[static_cast<std::size_t>(number)])) {
            return false;
        }
    }
    std::istringstream words(std::getline(lines, line) ? line : "");
    std::string kind;
    words >> kind;
    // Written again from what was read, the file must come out the same:
    // its header and key, the form of every line and the check.
    if (kind != "album" || !readFigure(words, kept.album) || std::getline(lines, line) ||
        fileText(key, kept) != text) {
        return false;
    }
    // figures is written only after the whole file has passed.
    figures = kept;
    return true;
}

bool saveBundleLoudness(const LoudnessKey& key, const BundleLoudness& figures, std::string& error) {
    const std::string path = loudnessCacheFile(key);
    if (path.empty()) {
        error = key.identity.empty() ? "the bundle cannot be read"
                                     : "neither XDG_CACHE_HOME nor HOME names a folder";
        return false;
    }
    // Loading expects exactly one track line per visible track, so a list of any other length is
    // refused here.
    if (figures.tracks.size() != static_cast<std::size_t>(visibleCount())) {
        error = "not every track's figure";
        return false;
    }
    const std::string folder = folderOf(path);
    std::error_code failure;
    // The error_code overload keeps a failure from throwing; the write's result alone decides what
    // is returned.
    std::filesystem::create_directories(pathOf(folder.c_str()), failure);
    // What writers killed before their rename left.
    removeStaleTemporaries(folder, nameOf(path));
    // Mode 0600: readable and writable by the owner only.
    return writeFileCompletely(path, fileText(key, figures), 0600, error);
}
