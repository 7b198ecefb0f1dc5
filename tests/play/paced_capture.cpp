// Linked after the real-time PCM into zelvor-play_paced: when the program
// ends, the frames that PCM played go to the file ZELVOR_CAPTURE_FILE names
// (S16_LE stereo, as the ALSA capture configuration writes them). The PCM's
// record is set up before this file's initialiser runs (link order), so the
// handler registered here runs before the record goes away.
// A player that ends by a signal (SIGTERM, Ctrl-C) raises it after closing
// the PCM; raise is taken over here so that the capture is written first.
// ZELVOR_PACED_FAIL_AFTER=N makes the PCM go away after N frames, as a sound
// server that stops, and ZELVOR_PACED_FAILED_OPENS=M refuses M opens after
// that (-1: every one).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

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

int setUp() {
    FakeAlsaSettings settings;
    // As large as the buffer the player asks a device for (a quarter of a
    // second, alsa_output.cpp) and a real one gives: sound left in it after
    // a seek or a stop would be heard for that long, which a smaller one
    // would hide within the tests' tolerances.
    settings.bufferFrames = 5513;
    settings.periodFrames = 1378;
    if (const char* const frames = std::getenv("ZELVOR_PACED_FAIL_AFTER")) {
        settings.failAfterFrames = std::strtoull(frames, nullptr, 10);
    }
    if (const char* const opens = std::getenv("ZELVOR_PACED_FAILED_OPENS")) {
        settings.failedOpens = std::atoi(opens);
    }
    resetFakeAlsa(settings);
    return std::atexit(writeCapture);
}

const int Registered = setUp();

} // namespace

extern "C" int raise(int signal) noexcept {
    writeCapture();
    return static_cast<int>(syscall(SYS_tgkill, getpid(), gettid(), signal));
}
