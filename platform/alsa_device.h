#pragma once
// One ALSA playback PCM, handled the same way by every program here: opened
// non-blocking for one format, with ALSA's own complaints on standard error
// silenced (each program says what went wrong in its own words), and written
// so that an underrun or a suspend is got over without losing a frame. What
// is done when the device goes away altogether is device_reopen.h's.
#include <alsa/asoundlib.h>

#include <cstdint>
#include <string>

struct AlsaFormat {
    snd_pcm_format_t sampleFormat;
    unsigned channels;
    unsigned framesPerSecond;
    // ALSA's buffer; the device is woken a quarter of it apart.
    unsigned bufferMicroseconds;
};

struct AlsaOpening {
    snd_pcm_t* pcm; // nullptr when the open failed
    snd_pcm_uframes_t bufferFrames;
    snd_pcm_uframes_t periodFrames;
    bool canPause;
    // When it failed: ALSA's error, and whether the device opened but would
    // not take the format.
    int failure;
    bool formatRefused;
};

// Opens the named PCM for playback, non-blocking, for the format (ALSA may
// convert and resample to reach the device). Never prints.
AlsaOpening alsaDeviceOpen(const char* name, const AlsaFormat& format);
// Why an open failed, for a listener: "cannot open the audio device NAME:
// REASON" or "the audio device NAME refuses 16-bit stereo at 22050 Hz: REASON".
std::string alsaOpenFailureText(const char* name, const AlsaFormat& format,
                                const AlsaOpening& opening);
// Stops what the PCM plays and closes it; nothing when pcm is nullptr.
void alsaDeviceClose(snd_pcm_t* pcm);

struct AlsaWriting {
    // Frames the PCM took (0: no room now), or -1 when it has failed for good.
    long frames;
    // Underruns got over on the way, and whether the PCM was prepared anew
    // (after an underrun or a suspend): what it held before has been played
    // or lost, and it starts counting its frames afresh.
    std::uint32_t underruns;
    bool restarted;
};

// Writes up to count frames of interleaved samples without blocking.
AlsaWriting alsaDeviceWrite(snd_pcm_t* pcm, const void* frames, snd_pcm_uframes_t count);
