#pragma once
// Tags written into the files: the first through libsndfile as the encoder
// starts, all of them through TagLib once the file is complete.
#include <cstdint>
#include <sndfile.h>
#include <string>

#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/tags.h"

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
