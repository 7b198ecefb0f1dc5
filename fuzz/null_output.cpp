/*
 * Stands in for the wave output and console key calls: output calls only bump NullOutput's
 * counters, and key calls report that no key is ever waiting.
 */
#include "fuzz/null_output.h"

#include <algorithm>
#include <cstring>

#include "audio/wave_ring.h"
#include "platform/console_keys.h"

NullOutputCounts NullOutput{};
std::array<std::uint8_t, 16384> NullOutputLastBytes{};

void waveRingOpen() {
    ++NullOutput.opens;
}

void waveRingSubmit(const void* bytes, DWORD count) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    // Copies in buffer-sized chunks, each over the start, so every byte is read; 20000 bytes leave
    // the last 3616 at the front.
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, NullOutputLastBytes.size());
        std::memcpy(NullOutputLastBytes.data(), data, n);
        data += n;
        left -= n;
    }
    ++NullOutput.submissions;
}

void waveRingStop() {
    ++NullOutput.stops;
}

void waveRingClose() {}

void CALLBACK onWaveDone(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

void holdConsoleSignals() {}

void releaseConsoleSignals() {}

bool keyWaiting() {
    return false;
}

int readKey() {
    return -1;
}
