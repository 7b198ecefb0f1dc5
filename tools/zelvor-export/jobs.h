#pragma once
// Exporting several tracks at once: each job is a thread with its own
// opening of the bundle and its own stream reader, taking the next track not
// yet begun; the results come back in the order the jobs finish in.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/track_export.h"

// The processors this program may run on: the default number of jobs.
std::int32_t availableProcessors();

// Starts exporting numbers as exportTrack does, on up to jobs threads at
// once, each opening the bundle at bundlePath for itself (a bundle in a CD
// image keeps a read buffer of its own). Each job prints its track's lines
// (reportExport) as soon as the file is in place, so that what is printed is
// what is on disk, whatever order the jobs finish in. A termination signal
// removes the unfinished files of them all (see catchTerminationSignals),
// and does not come between a file's rename and its line (unless standard
// output takes nothing for two seconds); until the last result is taken the
// calling thread takes the signals itself, in nextParallelResult. On
// Windows the console's handler runs on a thread of its own, as before.
void startParallelExport(const std::string& bundlePath, const std::vector<std::int32_t>& numbers,
                         const std::string& directory, AudioFormat format, double quality,
                         const AlbumTags& album, bool progress, std::int32_t jobs);

// A track whose job has ended, its lines printed.
struct FinishedJob {
    std::int32_t number = 0;
    ExportResult result;
};
// The next track to finish, in the order the jobs finish; while none has,
// with progress set, the bar of the first track in the order given still
// being written is drawn on standard error as exportTrack draws it. After
// the last result the threads have ended.
FinishedJob nextParallelResult();
