// Linked after the real-time PCM into zelvor-play_paced: when the program
// ends, the frames that PCM played go to the file ZELVOR_CAPTURE_FILE names
// (S16_LE stereo, as the ALSA capture configuration writes them). The PCM's
// record is set up before this file's initialiser runs (link order), so the
// handler registered here runs before the record goes away.
#include <cstdio>
#include <cstdlib>

#include "tests/platform/fake_alsa.h"

namespace {

void writeCapture() {
    const char* const path = std::getenv("ZELVOR_CAPTURE_FILE");
    if (path == nullptr) {
        return;
    }
    fakeAlsaCatchUp();
    const std::lock_guard lock(FakeAlsaLock);
    std::FILE* const file = std::fopen(path, "wb");
    if (file != nullptr) {
        std::fwrite(FakeAlsaPlayed.played.data(), 1, FakeAlsaPlayed.played.size(), file);
        std::fclose(file);
    }
}

const int Registered = std::atexit(writeCapture);

} // namespace
