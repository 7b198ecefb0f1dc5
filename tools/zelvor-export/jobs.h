#pragma once
// Exporting several tracks at once: each job is a thread with its own
// opening of the bundle and its own stream reader, taking the next track not
// yet begun; the results come back in the order the tracks were given,
// whatever order the jobs finish in.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/track_export.h"

// The processors this program may run on: the default number of jobs.
std::int32_t availableProcessors();

// Starts exporting numbers as exportTrack does, on up to jobs threads at
// once, each opening the bundle at bundlePath for itself (a bundle in a CD
// image keeps a read buffer of its own). A termination signal removes the
// unfinished files of them all (see catchTerminationSignals).
void startParallelExport(const std::string& bundlePath, const std::vector<std::int32_t>& numbers,
                         const std::string& directory, AudioFormat format, double quality,
                         const AlbumTags& album, bool progress, std::int32_t jobs);
// The result of the next track in the order given, once its job has ended;
// while it runs, with progress set, its bar is drawn on standard error as
// exportTrack draws it. After the last result the threads have ended.
ExportResult nextParallelResult();
