#pragma once
// Cue sheets, the text beside a BIN/CUE dump that says which files hold the
// disc's tracks, each track's sector format and where it begins. Only what
// finding the data track needs is kept; the other lines (REM, CATALOG,
// TITLE, PERFORMER, FLAGS, ISRC, ...) are read past.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A longer text is no cue sheet: real ones for a full CD of 99 tracks stay
// well under it, and nothing larger is read.
inline constexpr std::size_t MaxCueSheetBytes = 64 * 1024;

struct CueSheetTrack {
    int number;
    std::string mode;   // as written, upper case: "AUDIO", "MODE1/2352", ...
    std::size_t file;   // which of the sheet's files holds it
    std::int64_t first; // the frame its first index (00 or 01) stands at in the file
    std::int64_t start; // the frame of INDEX 01
};

struct CueSheet {
    std::vector<std::string> files; // as named by the FILE lines
    std::vector<CueSheetTrack> tracks;
};

// Reads text as a cue sheet; false when it is none (too large, a track
// before any FILE, an index before any TRACK, tracks or indexes out of
// order, a time that is no time).
bool parseCueSheet(std::string_view text, CueSheet& sheet);

// Where the first data track's sectors are in its file.
struct CueDataTrack {
    std::size_t file;         // index in the sheet's files
    std::int64_t sectorBytes; // one sector in the file: 2048, 2336 or 2352
    std::int64_t dataSkip;    // bytes before the 2048 data bytes of each sector
    std::int64_t startByte;   // where its INDEX 01 begins in the file
    std::int64_t startFrame;  // the same as a frame of the file
};

// The first track in a data mode; false when the sheet has none that this
// program reads (only audio, or a mode of unknown layout).
bool findCueDataTrack(const CueSheet& sheet, CueDataTrack& data);

// Where a FILE line's name leads: relative to the cue sheet's folder unless
// absolute; where no file has that exact name, the one whose name differs
// only in letter case (and with '\' taken as '/', for sheets made on
// Windows). Empty when nothing matches.
std::filesystem::path resolveCueFile(const std::filesystem::path& cueFolder,
                                     const std::string& named);
