#pragma once
// Bundles and runs of zelvor-play shared by its tests.
#include <string>
#include <vector>

#include "tests/export/export_support.h"

// Three encoded tracks at rows 0 to 2 (visible tracks 0 to 2), as long as
// seconds says, and the samples their WAV exports hold, by track.
struct PlayBundle {
    std::string path;
    std::vector<Samples> tracks;
};
PlayBundle makePlayBundle(const std::string& directory, const std::vector<double>& seconds);

// zelvor-play through the ALSA capture configuration; the device's samples
// are left in capture.
ProgramRun runPlayer(const std::vector<std::string>& arguments, const std::string& capture,
                     const std::vector<std::string>& environment = {});

// The samples of pieces laid end to end.
Samples joined(const std::vector<Samples>& pieces);
