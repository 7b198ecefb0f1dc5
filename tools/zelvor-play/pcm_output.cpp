#include "tools/zelvor-play/pcm_output.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

snd_pcm_t* Pcm = nullptr;
snd_pcm_uframes_t PeriodFrames = 1024;

// A quarter of a second: what a sound server needs to ride out a busy
// moment. Pause and seek do not wait for it: they hold or drop the buffer.
constexpr unsigned BufferMicroseconds = 250000;

// ALSA's library prints its own complaints to standard error; ours say it.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

bool pcmOpen(const std::string& name, std::string& error) {
    pcmClose();
    snd_lib_error_set_handler(quietAlsa);
    int failure = snd_pcm_open(&Pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (failure < 0) {
        Pcm = nullptr;
        error = "cannot open the audio device " + name + ": " + snd_strerror(failure);
        return false;
    }
    failure = snd_pcm_set_params(Pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                 PlayChannels, PlayRate, 1, BufferMicroseconds);
    if (failure < 0) {
        error = "the audio device " + name +
                " refuses 16-bit stereo at 22050 Hz: " + snd_strerror(failure);
        pcmClose();
        return false;
    }
    snd_pcm_uframes_t bufferFrames = 0;
    if (snd_pcm_get_params(Pcm, &bufferFrames, &PeriodFrames) < 0 || PeriodFrames == 0) {
        PeriodFrames = 1024;
    }
    return true;
}

void pcmClose() {
    if (Pcm != nullptr) {
        snd_pcm_close(Pcm);
    }
    Pcm = nullptr;
}

bool pcmIsOpen() {
    return Pcm != nullptr;
}

long pcmWrite(const std::int16_t* samples, long frames) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const snd_pcm_sframes_t put =
            snd_pcm_writei(Pcm, samples, static_cast<snd_pcm_uframes_t>(frames));
        if (put >= 0) {
            return put;
        }
        if (put == -EAGAIN) {
            return 0;
        }
        if (snd_pcm_recover(Pcm, static_cast<int>(put), 1) < 0) {
            return -1;
        }
    }
    return -1;
}

std::int64_t pcmDelay() {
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

bool pcmPause(bool hold) {
    const snd_pcm_state_t state = snd_pcm_state(Pcm);
    if (hold && state != SND_PCM_STATE_RUNNING) {
        // Not started yet (or run dry): it plays nothing until written to.
        return state == SND_PCM_STATE_PREPARED;
    }
    if (!hold && state != SND_PCM_STATE_PAUSED) {
        return true;
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_current(Pcm, params) < 0 || snd_pcm_hw_params_can_pause(params) == 0) {
        return false;
    }
    return snd_pcm_pause(Pcm, hold ? 1 : 0) == 0;
}

void pcmDrop() {
    snd_pcm_drop(Pcm);
    snd_pcm_prepare(Pcm);
}

void pcmStartIfWaiting() {
    if (snd_pcm_state(Pcm) == SND_PCM_STATE_PREPARED) {
        snd_pcm_start(Pcm);
    }
}

bool pcmPlayedOut() {
    const snd_pcm_state_t state = snd_pcm_state(Pcm);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PAUSED &&
        state != SND_PCM_STATE_DRAINING) {
        return true;
    }
    return pcmDelay() <= 0;
}

int pcmPollDescriptors(pollfd* fds, int room) {
    const int count = snd_pcm_poll_descriptors_count(Pcm);
    if (count <= 0 || count > room) {
        return 0;
    }
    return snd_pcm_poll_descriptors(Pcm, fds, static_cast<unsigned>(count));
}

int pcmPeriodMilliseconds() {
    return static_cast<int>(PeriodFrames * 1000 / PlayRate) + 1;
}
