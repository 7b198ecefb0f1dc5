// Linked into the programs the sound-server tests run: at exit, the
// underruns their output counted (it ran dry while playing) are appended as
// one line to the file ZELVOR_UNDERRUN_FILE names. An underrun the program
// counted is its own fault, whatever the server did, so the tests fail on it
// at once. Built once with the classic player's wave output and once, with
// ZELVOR_PLAY_OUTPUT defined, with zelvor-play's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef ZELVOR_PLAY_OUTPUT
#include "tools/zelvor-play/pcm_output.h"
#else
#include "platform/wave_out.h"
#endif

namespace {

std::uint64_t underrunsCounted() {
#ifdef ZELVOR_PLAY_OUTPUT
    return pcmUnderruns();
#else
    return waveOutUnderruns();
#endif
}

void reportUnderruns() {
    const char* const path = std::getenv("ZELVOR_UNDERRUN_FILE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    if (std::FILE* const file = std::fopen(path, "a")) {
        std::fprintf(file, "%llu\n", static_cast<unsigned long long>(underrunsCounted()));
        std::fclose(file);
    }
}

// Registered before main runs, so it runs after every handler the program
// registers itself (the wave output's close among them).
const int Registered = std::atexit(reportUnderruns);

} // namespace
