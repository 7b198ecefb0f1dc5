// Linked into the zelvor-play that the seek tests run: at exit, the times
// its output ran dry while playing are appended as one line to the file
// ZELVOR_UNDERRUN_FILE names. A gap zelvor-play caused is its own fault
// whatever the server did, so no silence in a recording is put down to the
// server while this says the player ran dry.
#include <cstdio>
#include <cstdlib>

#include "tools/zelvor-play/pcm_output.h"

namespace {

void reportUnderruns() {
    const char* const path = std::getenv("ZELVOR_UNDERRUN_FILE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* const file = std::fopen(path, "a")) {
        std::fprintf(file, "%llu\n", static_cast<unsigned long long>(pcmUnderruns()));
        std::fclose(file);
    }
}

// Registered before main runs, so it runs after every handler the program
// registers itself.
const int Registered = std::atexit(reportUnderruns);

} // namespace
