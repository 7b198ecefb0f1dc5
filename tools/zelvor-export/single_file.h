#pragma once
// The album as one file: a FLAC of the chosen tracks one after the other,
// with a CUESHEET block and a cue sheet beside it that mark where each
// track begins.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/track_survey.h"
#include "tools/zelvor-export/tags.h"

// "Zelvor Soundtrack.flac" and "Zelvor Soundtrack.cue".
std::string singleFileName();
std::string cueSheetName();

// A track's place in the single file.
struct CueTrack {
    std::int32_t number = 0; // the player's track number
    std::string title;
    std::int64_t start = 0; // first frame in the file, at 22050 Hz
};

// What the cue sheet says of the whole album, from the fields the album
// file carries; an empty one is left out.
struct CueAlbum {
    std::string title;     // ALBUM
    std::string performer; // ARTIST
    std::string genre;     // GENRE
    std::string date;      // DATE
};
// The album of the file's fields: the user's fields (in albumFileFields)
// over the defaults.
CueAlbum cueAlbumOf(const AlbumTags& album);

// The cue sheet text for the file named flacName: REM GENRE, REM DATE,
// PERFORMER and TITLE of the album, then per track TRACK 01, 02 and so on in
// the file's order (players and splitters want them counted from one
// without gaps, whichever tracks were chosen), its TITLE and INDEX 01 at its
// start in CD frames of 1/75 s, rounded to the nearest.
std::string cueSheetText(const std::vector<CueTrack>& tracks, const std::string& flacName,
                         const CueAlbum& album);
// "MM:SS:FF" for a frame offset at 22050 Hz, rounded to the nearest CD frame.
std::string cueTime(std::int64_t frame);

// Writes the tracks numbers of the open bundle (read through reader), in
// ascending order, into one
// FLAC in directory at the compression level, its CUESHEET holding each
// track's exact first sample, and the cue sheet beside it; the file carries
// the album's fields, gains and cover (albumFileFields); prints the two
// paths. A track that cannot be played is named on standard error and left
// out; a damaged track is named with its damage as a per-track export names
// it and kept in the file as the player plays it, as a per-track export
// keeps it; a track without samples is left out with a warning. Returns the
// exit status: 0, or 1 when a track was left out or damaged or the files
// could not be written (nothing is left behind then).
int exportSingleFile(StreamReader& reader, const OpenBundle& bundle,
                     std::vector<std::int32_t> numbers, const std::string& directory,
                     std::int32_t level, const AlbumTags& album, bool progress);
