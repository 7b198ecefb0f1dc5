/*
 * Reads a cue sheet's text line by line into its FILE names and its tracks, keeping each track's
 * mode, file, first index frame and INDEX 01 frame, and checking the order of tracks and indexes
 * as it goes. findCueDataTrack takes a parsed sheet and turns the first data track's INDEX 01
 * frame into a byte offset in its file, sizing each stretch of frames by the sector size of the
 * track it belongs to. resolveCueFile finds the file a FILE line names, first by its exact path,
 * then part by part with letter case ignored.
 */
#include "media/cue_sheet.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/utf8.h"

namespace {

namespace fs = std::filesystem;

// CD time counts 75 frames, one sector each, per second, so 00:02:00 is frame 150.
constexpr std::int64_t FramesPerSecond = 75;

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

// Carriage returns are stripped with spaces and tabs, so CRLF sheets parse the same as LF ones.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (isSpace(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits off the first word of text (up to a space or tab).
std::string_view firstWord(std::string_view& text) {
    // text is left holding the rest of the line, trimmed, so repeated calls walk through its
    // words.
    text = trimmed(text);
    std::size_t end = 0;
    while (end < text.size() && !isSpace(text[end])) {
        ++end;
    }
    const std::string_view word = text.substr(0, end);
    text = trimmed(text.substr(end));
    return word;
}

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// At most six digits keeps value far from overflow; limit is inclusive, and empty text or any
// non-digit fails: "07" with limit 99 gives 7.
bool parseNumber(std::string_view text, std::int64_t limit, std::int64_t& value) {
    if (text.empty() || text.size() > 6) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value <= limit;
}

// mm:ss:ff, minutes of any size a CD could hold.
bool parseTime(std::string_view text, std::int64_t& frames) {
    // Two colons are required, so "1:2" fails; a third colon lands in the frame part and fails
    // there as a non-digit.
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frame = 0;
    if (!parseNumber(text.substr(0, first), 999, minutes) ||
        !parseNumber(text.substr(first + 1, second - first - 1), 59, seconds) ||
        !parseNumber(text.substr(second + 1), FramesPerSecond - 1, frame)) {
        return false;
    }
    // "03:02:10" gives (3 * 60 + 2) * 75 + 10 = 13660.
    frames = (minutes * 60 + seconds) * FramesPerSecond + frame;
    return true;
}

// The name of a FILE line: quoted (spaces allowed), or everything before
// the file type's word.
bool parseFileName(std::string_view rest, std::string& name) {
    // For a quoted name, text after the closing quote is ignored. Otherwise the last word is
    // dropped as the type: "disc one.bin BINARY" gives "disc one.bin", and a single word such as
    // "disc.bin" is taken whole.
    if (!rest.empty() && rest.front() == '"') {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            return false;
        }
        name = rest.substr(1, close - 1);
    } else {
        std::size_t end = rest.size();
        while (end > 0 && !isSpace(rest[end - 1])) {
            --end;
        }
        name = trimmed(end == 0 ? rest : rest.substr(0, end));
    }
    // An empty name, as in "", fails the line.
    return !name.empty();
}

bool sameLetters(const std::string& a, const std::string& b) {
    // Equal length is required first, then each byte matches with ASCII case ignored.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

fs::path entryOf(const fs::path& folder, const std::string& name) {
    std::error_code error;
    // symlink_status counts even a dangling link as present; otherwise the folder is scanned and
    // the first case-blind match wins, with empty for no match or an unreadable folder.
    const fs::path exact = folder / pathOf(name.c_str());
    if (fs::exists(fs::symlink_status(exact, error))) {
        return exact;
    }
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (sameLetters(utf8Of(entry->path().filename()), name)) {
            return entry->path();
        }
    }
    return {};
}

} // namespace

bool parseCueSheet(std::string_view text, CueSheet& sheet) {
    // Cleared first so nothing from an earlier parse survives; on a false return it may still hold
    // what was read before the failing line.
    sheet = {};
    if (text.size() > MaxCueSheetBytes) {
        return false;
    }
    // A UTF-8 byte order mark is skipped.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    CueSheetTrack* track = nullptr;
    while (!text.empty()) {
        // A last line with no line feed is taken whole; the min keeps remove_prefix from going
        // past the end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Keywords are matched in upper case, so "file" and "FILE" are the same.
        const std::string keyword = upper(firstWord(line));
        if (keyword == "FILE") {
            std::string name;
            if (!parseFileName(line, name)) {
                return false;
            }
            sheet.files.push_back(name);
            // A FILE line ends the current track, so an INDEX right after it fails until a TRACK
            // follows.
            track = nullptr;
        } else if (keyword == "TRACK") {
            std::int64_t number = 0;
            // A TRACK needs a FILE before it and a number from 0 to 99 above the previous track's.
            if (sheet.files.empty() || !parseNumber(firstWord(line), 99, number) ||
                (!sheet.tracks.empty() && number <= sheet.tracks.back().number)) {
                return false;
            }
            // file is the index of the latest FILE line; -1 in first and start marks a track with
            // no index yet.
            sheet.tracks.push_back({.number = static_cast<int>(number),
                                    .mode = upper(firstWord(line)),
                                    .file = sheet.files.size() - 1,
                                    .first = -1,
                                    .start = -1});
            track = &sheet.tracks.back();
        } else if (keyword == "INDEX") {
            std::int64_t number = 0;
            std::int64_t frame = 0;
            if (track == nullptr || !parseNumber(firstWord(line), 99, number) ||
                !parseTime(firstWord(line), frame)) {
                return false;
            }
            // Indexes run forward in their file, past the previous track's.
            const bool previousInFile = sheet.tracks.size() > 1 &&
                                        sheet.tracks[sheet.tracks.size() - 2].file == track->file;
            // A track's first index may not lie before the previous track's INDEX 01 when both
            // share a file; later indexes may not lie before the track's first. Track 1 at INDEX
            // 01 00:00:00 followed by track 2 at INDEX 00 00:30:00 (frame 2250) passes.
            const std::int64_t floor = track->first >= 0 ? track->first
                                       : previousInFile
                                           ? sheet.tracks[sheet.tracks.size() - 2].start
                                           : 0;
            // INDEX 02 and above need an INDEX 01 already read in the track.
            if (frame < floor || (number > 1 && track->start < 0)) {
                return false;
            }
            // first keeps the first index line read, 00 or 01.
            if (track->first < 0) {
                track->first = frame;
            }
            if (number == 1) {
                track->start = frame;
            }
        }
        // REM, CATALOG, TITLE, PERFORMER, SONGWRITER, FLAGS, ISRC, PREGAP,
        // POSTGAP, CDTEXTFILE: nothing here needs them.
    }
    // A sheet with no tracks, or with any track lacking INDEX 01, is no cue sheet.
    return !sheet.tracks.empty() &&
           std::all_of(sheet.tracks.begin(), sheet.tracks.end(),
                       [](const CueSheetTrack& each) { return each.start >= 0; });
}

bool findCueDataTrack(const CueSheet& sheet, CueDataTrack& data) {
    struct Layout {
        const char* mode;
        std::int64_t sectorBytes;
        std::int64_t dataSkip;
    };
    // Sync and header (16 bytes), and for Mode 2 the subheader (8 more).
    static constexpr Layout Layouts[] = {{"MODE1/2048", 2048, 0},  {"MODE1/2352", 2352, 16},
                                         {"MODE2/2352", 2352, 24}, {"MODE2/2336", 2336, 8},
                                         {"CDI/2352", 2352, 24},   {"CDI/2336", 2336, 8}};
    // Gives the sector bytes of any track, audio included; 0 for an unknown mode makes the whole
    // lookup fail.
    const auto sizeOf = [&](const std::string& mode) -> std::int64_t {
        for (const Layout& layout : Layouts) {
            if (mode == layout.mode) {
                return layout.sectorBytes;
            }
        }
        return mode == "AUDIO" ? 2352 : 0;
    };
    for (std::size_t t = 0; t < sheet.tracks.size(); ++t) {
        const CueSheetTrack& track = sheet.tracks[t];
        // The first non-audio track is the one taken; a non-audio mode missing from Layouts ends
        // the search with false rather than trying a later track.
        if (track.mode == "AUDIO") {
            continue;
        }
        const Layout* layout = nullptr;
        // The modes in Layouts are distinct, so at most one matches without a break.
        for (const Layout& each : Layouts) {
            if (track.mode == each.mode) {
                layout = &each;
            }
        }
        if (layout == nullptr) {
            return false;
        }
        // The frames of the file before it, each in the sector size of the
        // track it belongs to.
        std::int64_t byte = 0;
        std::int64_t cursor = 0;
        std::int64_t size = 0;
        for (std::size_t k = 0; k <= t; ++k) {
            const CueSheetTrack& each = sheet.tracks[k];
            if (each.file != track.file) {
                continue;
            }
            const std::int64_t own = sizeOf(each.mode);
            if (own == 0) {
                return false;
            }
            // Frames from the previous track's first index up to this one's are sized by the
            // previous track; the file's first track sizes its own lead-in. AUDIO first=0, then
            // MODE1/2352 first=13500: 13500 * 2352 = 31752000.
            byte += (each.first - cursor) * (size == 0 ? own : size);
            cursor = each.first;
            size = own;
        }
        // The pregap from the track's first index to INDEX 01 in its own size: start 13650 adds
        // 150 * 2352, for 32104800.
        byte += (track.start - track.first) * layout->sectorBytes;
        // startFrame counts frames from the file's start, not the disc's.
        data = {.file = track.file,
                .sectorBytes = layout->sectorBytes,
                .dataSkip = layout->dataSkip,
                .startByte = byte,
                .startFrame = track.start};
        return true;
    }
    return false;
}

fs::path resolveCueFile(const fs::path& cueFolder, const std::string& named) {
    std::error_code error;
    // An absolute name is used as it stands, a relative one under the sheet's folder.
    const fs::path exact = fs::path(pathOf(named.c_str())).is_absolute()
                               ? fs::path(pathOf(named.c_str()))
                               : cueFolder / pathOf(named.c_str());
    // An exact match, even a dangling link, is returned without a case-blind search.
    if (fs::exists(fs::symlink_status(exact, error))) {
        return exact;
    }
    // Component by component, each matched without regard to letter case.
    std::string name = named;
    // Backslashes become separators; a name starting with "/" then begins at the file system's
    // root.
    std::replace(name.begin(), name.end(), '\\', '/');
    fs::path at = name.starts_with("/") ? fs::path("/") : cueFolder;
    std::size_t from = 0;
    // The <= lets the part after the last slash be handled: "Disc/TRACK.BIN" yields "Disc", then
    // "TRACK.BIN".
    while (from <= name.size()) {
        const std::size_t slash = std::min(name.find('/', from), name.size());
        const std::string part = name.substr(from, slash - from);
        from = slash + 1;
        // Empty parts from doubled slashes, and ".", change nothing.
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // ".." is appended as it stands, not matched against folder names.
            at /= "..";
            continue;
        }
        // Each part is matched inside the folder reached so far; a miss at any part gives an empty
        // path.
        at = entryOf(at, part);
        if (at.empty()) {
            return {};
        }
    }
    return at;
}
