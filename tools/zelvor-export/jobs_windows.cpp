// Windows has no fork, and the player's decoding keeps its state in
// module-level buffers that threads could not share: the jobs run one after
// the other in this process, through the same calls as several at once.
#include <cstddef>
#include <memory>

#include "tools/zelvor-export/jobs.h"

namespace {

const OpenBundle* Bundle = nullptr;
std::unique_ptr<StreamReader> Reader;
std::vector<std::int32_t> Numbers;
std::size_t NextResult = 0;
std::string Directory;
AudioFormat Format = AudioFormat::Flac;
double Quality = 0;
AlbumTags Album;
bool Progress = false;

} // namespace

std::int32_t availableProcessors() {
    return 1;
}

void startParallelExport(OpenBundle& bundle, const std::string&,
                         const std::vector<std::int32_t>& numbers, const std::string& directory,
                         AudioFormat format, double quality, const AlbumTags& album, bool progress,
                         std::int32_t) {
    // The bundle stays open: the one job reads it.
    Bundle = &bundle;
    Reader = std::make_unique<StreamReader>();
    Numbers = numbers;
    NextResult = 0;
    Directory = directory;
    Format = format;
    Quality = quality;
    Album = album;
    Progress = progress;
}

ExportResult nextParallelResult() {
    const std::int32_t number = Numbers[NextResult++];
    return exportTrack(*Reader, *Bundle, number, Directory, Format, Quality, Album, Progress);
}
