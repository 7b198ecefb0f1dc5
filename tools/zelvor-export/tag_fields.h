#pragma once
// The fields each format gets: the defaults, the gains and the user's.
#include <cstdint>
#include <string>

#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/tags.h"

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

// The value of the field key, nullptr when fields do not hold it.
const std::string* fieldValue(const TagFields& fields, const std::string& key);
