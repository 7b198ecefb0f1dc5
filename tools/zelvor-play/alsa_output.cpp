#include "tools/zelvor-play/alsa_output.h"

#include <algorithm>
#include <cerrno>

#include "platform/alsa_device.h"
#include "tools/zelvor-play/pcm_output.h"

namespace {

snd_pcm_t* Pcm = nullptr;
snd_pcm_uframes_t PeriodFrames = 0;
bool CanPause = false;
// Writes that found the PCM run dry (an xrun), over every PCM opened.
std::uint64_t Underruns = 0;

// A quarter of a second: what a sound server needs to ride out a busy
// moment. Pause and seek do not wait for it: they hold or drop the buffer.
constexpr AlsaFormat PlayFormat{SND_PCM_FORMAT_S16_LE, PlayChannels, SampleRate, 250000};

} // namespace

bool alsaOpen(const std::string& name, std::string& error) {
    alsaClose();
    const AlsaOpening opening = alsaDeviceOpen(name.c_str(), PlayFormat);
    if (opening.pcm == nullptr) {
        error = alsaOpenFailureText(name.c_str(), PlayFormat, opening);
        return false;
    }
    Pcm = opening.pcm;
    PeriodFrames = opening.periodFrames;
    CanPause = opening.canPause;
    return true;
}

void alsaClose() {
    alsaDeviceClose(Pcm);
    Pcm = nullptr;
}

bool alsaIsOpen() {
    return Pcm != nullptr;
}

long alsaWrite(const std::int16_t* samples, long frames) {
    const AlsaWriting writing =
        alsaDeviceWrite(Pcm, samples, static_cast<snd_pcm_uframes_t>(frames));
    Underruns += writing.underruns;
    return writing.frames;
}

std::int64_t alsaDelay() {
    const snd_pcm_state_t state = snd_pcm_state(Pcm);
    if (state == SND_PCM_STATE_DISCONNECTED) {
        return -1;
    }
    // After an underrun everything written has been played.
    if (state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SETUP) {
        return 0;
    }
    snd_pcm_sframes_t delay = 0;
    const int failure = snd_pcm_delay(Pcm, &delay);
    if (failure == -EPIPE) {
        return 0;
    }
    if (failure < 0) {
        return -1;
    }
    return delay < 0 ? 0 : delay;
}

bool alsaPause(bool hold) {
    const snd_pcm_state_t state = snd_pcm_state(Pcm);
    if (hold && state != SND_PCM_STATE_RUNNING) {
        // Not started yet (or run dry): it plays nothing until written to.
        return state == SND_PCM_STATE_PREPARED;
    }
    if (!hold && state != SND_PCM_STATE_PAUSED) {
        return true;
    }
    return CanPause && snd_pcm_pause(Pcm, hold ? 1 : 0) == 0;
}

void alsaDrop() {
    snd_pcm_drop(Pcm);
    snd_pcm_prepare(Pcm);
}

void alsaStartIfWaiting() {
    if (snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) {
        snd_pcm_start(Pcm);
    }
}

bool alsaPlayedOut() {
    const snd_pcm_state_t state = snd_pcm_state(Pcm);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PAUSED &&
        state != SND_PCM_STATE_DRAINING) {
        return true;
    }
    return alsaDelay() <= 0;
}

int alsaPollDescriptors(pollfd* fds, int room, bool wantRoom, int& timeout) {
    if (!wantRoom) {
        return 0;
    }
    const int count = snd_pcm_poll_descriptors_count(Pcm);
    if (count <= 0 || count > room) {
        // Nothing to watch: a look at the device every period instead.
        timeout = std::min(timeout, static_cast<int>(PeriodFrames * 1000 / SampleRate) + 1);
        return 0;
    }
    return snd_pcm_poll_descriptors(Pcm, fds, static_cast<unsigned>(count));
}

bool alsaPollEvents(pollfd* fds, int count) {
    if (count <= 0) {
        return true;
    }
    // The descriptors' own events need not be the PCM's: a plugin (a sound
    // server's, a rate converter) says what they mean.
    unsigned short events = 0;
    if (snd_pcm_poll_descriptors_revents(Pcm, fds, static_cast<unsigned>(count), &events) < 0) {
        return true;
    }
    return (events & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

std::uint64_t alsaUnderruns() {
    return Underruns;
}
