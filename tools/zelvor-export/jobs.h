#pragma once
// Exporting several tracks at once. The player's decoding keeps its state in
// module-level buffers, so each track is exported by a process of its own,
// forked for it; the results come back in the order the tracks were given,
// whatever order the jobs finish in.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/track_export.h"

// The processors this program may run on: the default number of jobs.
std::int32_t availableProcessors();

// Starts exporting numbers as exportTrack does, with up to jobs processes at
// once, each opening the bundle at bundlePath for itself; the bundle open in
// this process is closed first. A termination signal is passed on to the
// jobs, which remove their unfinished files, and waited for.
void startParallelExport(OpenBundle& bundle, const std::string& bundlePath,
                         const std::vector<std::int32_t>& numbers, const std::string& directory,
                         AudioFormat format, double quality, const AlbumTags& album, bool progress,
                         std::int32_t jobs);
// The result of the next track in the order given, once its job has ended;
// while it runs, with progress set, its bar is drawn on standard error as
// exportTrack draws it.
ExportResult nextParallelResult();
