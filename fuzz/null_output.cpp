#include "fuzz/null_output.h"

#include <cstring>

#include "audio/wave_ring.h"
#include "platform/console_keys.h"

NullOutputCounts NullOutput{};

void waveRingOpen() {
    ++NullOutput.opens;
}

void waveRingSubmit(const void* bytes, DWORD count) {
    // Eight bytes at a time: every byte is still read.
    const auto* const data = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t sum = NullOutput.checksum;
    DWORD i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        sum = sum * 31u + word;
    }
    for (; i < count; ++i) {
        sum = sum * 31u + data[i];
    }
    NullOutput.checksum = static_cast<std::uint32_t>(sum ^ sum >> 32);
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
