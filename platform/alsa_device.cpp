#include "platform/alsa_device.h"

#include <cerrno>

namespace {

// An underrun is got over by preparing the PCM again; a device that fails
// the write again and again after that has failed for good.
constexpr int WriteAttempts = 4;
// What a PCM that does not say its period is taken to have.
constexpr snd_pcm_uframes_t FallbackPeriodFrames = 1024;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// ALSA's handler is the whole process's; installed once, before the first
// open, and never undone.
void silenceAlsa() {
    static const bool Silenced = (snd_lib_error_set_handler(quietAlsa), true);
    static_cast<void>(Silenced);
}

std::string formatWords(const AlsaFormat& format) {
    std::string words = std::to_string(snd_pcm_format_width(format.sampleFormat)) + "-bit ";
    if (format.channels == 1) {
        words += "mono";
    } else if (format.channels == 2) {
        words += "stereo";
    } else {
        words += std::to_string(format.channels) + "-channel";
    }
    return words + " at " + std::to_string(format.framesPerSecond) + " Hz";
}

} // namespace

AlsaOpening alsaDeviceOpen(const char* name, const AlsaFormat& format) {
    silenceAlsa();
    AlsaOpening opening{};
    snd_pcm_t* pcm = nullptr;
    opening.failure = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opening.failure < 0) {
        return opening;
    }
    // Conversion and resampling allowed, so any card or sound server takes it.
    opening.failure =
        snd_pcm_set_params(pcm, format.sampleFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                           format.framesPerSecond, 1, format.bufferMicroseconds);
    if (opening.failure < 0) {
        opening.formatRefused = true;
        snd_pcm_close(pcm);
        return opening;
    }
    if (snd_pcm_get_params(pcm, &opening.bufferFrames, &opening.periodFrames) < 0 ||
        opening.periodFrames == 0) {
        opening.periodFrames = FallbackPeriodFrames;
    }
    snd_pcm_hw_params_t* hardware = nullptr;
    snd_pcm_hw_params_alloca(&hardware);
    opening.canPause =
        snd_pcm_hw_params_current(pcm, hardware) == 0 && snd_pcm_hw_params_can_pause(hardware) == 1;
    opening.pcm = pcm;
    return opening;
}

std::string alsaOpenFailureText(const char* name, const AlsaFormat& format,
                                const AlsaOpening& opening) {
    if (opening.formatRefused) {
        return std::string("the audio device ") + name + " refuses " + formatWords(format) + ": " +
               snd_strerror(opening.failure);
    }
    return std::string("cannot open the audio device ") + name + ": " +
           snd_strerror(opening.failure);
}

void alsaDeviceClose(snd_pcm_t* pcm) {
    if (pcm != nullptr) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
    }
}

AlsaWriting alsaDeviceWrite(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count) {
    AlsaWriting writing{-1, 0, false};
    for (int attempt = 0; attempt < WriteAttempts; ++attempt) {
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm, frames, count);
        if (written >= 0) {
            writing.frames = written;
            return writing;
        }
        if (written == -EAGAIN) {
            writing.frames = 0;
            return writing;
        }
        if (written == -EPIPE) {
            ++writing.underruns;
        }
        // An underrun or a suspend: start again without losing a frame.
        if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
            return writing;
        }
        writing.restarted = true;
    }
    return writing;
}
