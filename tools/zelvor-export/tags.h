#pragma once
// The tags a music library sorts, files and plays by: title, album, artists,
// track and disc numbers, genre, the ReplayGain or R128 gains, the fields a
// user adds, and a front cover. What every track of one export shares; the
// fields each format gets are made in tag_fields.h and written by
// tag_writing.h.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/loudness.h"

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
