#pragma once
// Writing a track's samples to an audio file through libsndfile, tagged.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/track_survey.h"
#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/tags.h"

// The title made safe as part of a file name on common file systems:
// control characters and / \ : * ? " < > | become '_', and leading or
// trailing spaces and dots are taken off ("_" if nothing is left).
std::string safeTitle(std::string_view title);
// "06 Bazaar (Morning).flac" for the player's track 5: the two-digit number
// the file is tagged with (the player's plus one), a space, the safe title
// and the format's extension.
std::string exportFileName(std::int32_t number, std::string_view title, AudioFormat format);

struct ExportResult {
    bool written = false;
    std::string path;        // the finished file
    std::int64_t frames = 0; // the player's frames written, at 22050 Hz
    std::string error;       // when not written
    // When written: what verify finds wrong with the track, each thing as it
    // names it. The file holds the track as the player plays it, which is
    // then not the whole track intact.
    std::vector<std::string> damage;
    // Complete but not yet renamed into place (exportTrack with commit
    // false): the open temporary file, for commitExport.
    int pendingFd = -1;
    std::string temporary;
};

// A track's progress while a parallel job exports it: the job's thread sets
// it, and the thread that draws the bar reads it.
struct JobProgress {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
};

// Streams visible track number from the open bundle through reader (see
// track_survey.h)
// into directory, at quality on the format's own scale (see formats.h). The
// samples are those the player plays, followed by the final partial batch
// that it drops; lossy formats get them as floats, Opus resampled to its own
// rate with the frame count scaled exactly. The file carries the tags of
// tags.h, made from album's fields, gains and cover. The file is written
// under a temporary name in the same directory and renamed when complete; an
// interrupted or failed export leaves neither behind. With progress set a bar
// is drawn on standard error, or with report set its counts are kept there
// instead. Everything an export keeps while it runs is its own: tracks may be
// exported on several threads at once, each with a reader of its own.
// With commit false a complete file is left under its temporary name, for
// commitExport to rename when its caller is ready to say so.
ExportResult exportTrack(StreamReader& reader, const OpenBundle& bundle, std::int32_t number,
                         const std::string& directory, AudioFormat format, double quality,
                         const AlbumTags& album, bool progress, JobProgress* report = nullptr,
                         bool commit = true);
// Renames a file exportTrack left pending into place (written), or says why
// it could not (error); a result without a pending file is left as it is.
void commitExport(ExportResult& result);

// "zelvor-export: " and message on standard error, the program's one way of
// saying what went wrong.
void printError(const std::string& message);

// What a user is told of a track's export: "track N not exported: why" on
// standard error, or the damage line (damageMessage) there and the path on
// standard output. False for a track not written or not intact.
bool reportExport(std::int32_t number, const ExportResult& result);

// "track 2 damaged, written as the player plays it: " and the damage, as
// verify names it, joined by "; ": the line for a written track that is not
// the whole track intact.
std::string damageMessage(std::int32_t number, const std::vector<std::string>& damage);

// The bar exportTrack draws on standard error, and its erasing.
void drawExportProgress(const std::string& name, std::int64_t done, std::int64_t total);
void eraseExportProgress(const std::string& name);

// A fresh hidden file next to directory/name for writing it whole, removed
// if the program is interrupted until commitTemporary or abandonTemporary
// (platform/file_commit.h) is done with it; -1 with errno set when it cannot
// be made.
int createTemporaryFile(const std::string& directory, const std::string& name, std::string& path);

// Removes the files being written when the program is interrupted or
// terminated; a signal ignored from the start (nohup) stays ignored.
void installInterruptCleanup();
