// Linked into the player that the sound-server tests run: at exit, the
// underruns its wave output counted (the device ran dry while playing) are
// appended as one line to the file ZELVOR_UNDERRUN_FILE names. An underrun
// the player counted is its own fault, whatever the server did, so the tests
// fail on it at once.
#include <cstdio>
#include <cstdlib>

#include "platform/wave_out.h"

namespace {

void reportUnderruns() {
    const char* const path = std::getenv("ZELVOR_UNDERRUN_FILE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* const file = std::fopen(path, "a")) {
        std::fprintf(file, "%llu\n", static_cast<unsigned long long>(waveOutUnderruns()));
        std::fclose(file);
    }
}

// Registered before main runs, so it runs after every handler the player
// registers itself (the wave output's close among them).
const int Registered = std::atexit(reportUnderruns);

} // namespace
