#pragma once
// The tags a music library sorts, files and plays by: title, album, artists,
// track and disc numbers, genre, the ReplayGain or R128 gains, the fields a
// user adds, and a front cover.
#include <cstdint>
#include <sndfile.h>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/loudness.h"
#include "tools/zelvor-export/formats.h"

inline constexpr const char* AlbumTitle = "Zelvor Soundtrack";
inline constexpr const char* AlbumGenre = "Soundtrack";
// The game's music carries no composer's name; a library files the album
// under the game's, as zelvor-play shows it.
inline constexpr const char* AlbumArtist = "Zelvor";

// Fields under their Vorbis comment names, in the order written. A field
// with an empty value is removed from the file.
using TagField = std::pair<std::string, std::string>;
using TagFields = std::vector<TagField>;

// A picture file to embed as the front cover.
struct Cover {
    std::string mimeType; // "image/jpeg" or "image/png"; empty for none
    std::vector<char> bytes;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 0; // bits per pixel
};

// What every track of one export shares.
struct AlbumTags {
    TagFields userFields; // --tag, in the order given
    Cover cover;
    bool replayGain = true;
    std::vector<Loudness> tracks; // by visible track number, once measured
    Loudness album;
};

// "KEY=VALUE" from the command line: the key, in capitals, must be one that
// Vorbis comments can hold (printable ASCII without '='), the value UTF-8.
// False with the reason otherwise.
bool parseTagOption(const std::string& text, TagField& field, std::string& error);

// Reads a JPEG or PNG picture; false with the reason for anything else, a
// file that cannot be read, or one too large for a FLAC picture block.
bool readCover(const std::string& path, Cover& cover, std::string& error);

// The loudness of every visible track, and of them all together as the
// album, whichever tracks are exported: the album gain does not depend on
// the choice. Tracks that do not open are left out. A line of progress is
// drawn on standard error when progress is set.
void measureAlbum(StreamReader& reader, const OpenBundle& bundle, AlbumTags& album,
                  std::int32_t rate, bool progress);

// "-6.52 dB", "0.912345", "-1669" (Q7.8, as Opus's R128 tags hold it).
std::string gainText(double gain);
std::string peakText(double peak);
std::string r128GainText(double gain);

// Every field of visible track number, as the format holds them: the
// defaults, the gains, then the user's fields replacing or removing them.
// ID3 (MP3, WAV) folds the totals into "6/62" and "1/1"; Vorbis comments
// carry them as TRACKTOTAL and TOTALTRACKS, DISCTOTAL and TOTALDISCS.
// Opus gets R128_TRACK_GAIN and R128_ALBUM_GAIN instead of the ReplayGain
// fields, its header's output gain being 0.
TagFields trackFields(AudioFormat format, std::int32_t number, std::int32_t total,
                      const char* title, const AlbumTags& album);

// The fields of the album written as one file: artist, album artist and
// disc as for each track, the album's gain and peak as the file's own gain
// too (the file is the album), then the user's fields. The title, album,
// genre and cue sheet are the file writer's.
TagFields albumFileFields(const AlbumTags& album);

// The number a library shows: the player's track number plus one, since
// libraries take 0 for "no number". MP3's ID3 frame carries the total as
// "6/62"; the other formats hold the number alone.
std::string trackNumberTag(AudioFormat format, std::int32_t number, std::int32_t total);

// Title, album, track number and genre through libsndfile, which writes them
// as Vorbis comments, ID3 frames or RIFF INFO entries. Must come before the
// first sample.
bool setFileTags(SNDFILE* file, AudioFormat format, std::int32_t number, std::int32_t total,
                 const char* title, std::string& error);

// Writes fields and the cover into the finished file behind fd through
// TagLib: Vorbis comments and a PICTURE block (FLAC), Vorbis comments with
// METADATA_BLOCK_PICTURE (Ogg Vorbis, Opus), an ID3v2.3 tag with APIC (MP3,
// and WAV in an "ID3 " chunk beside its RIFF INFO list). The file is edited
// in memory and written back whole with every write checked.
bool writeTags(int fd, AudioFormat format, const TagFields& fields, const Cover& cover,
               std::string& error);
