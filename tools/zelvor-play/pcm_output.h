#pragma once
// zelvor-play's sound output: one ALSA PCM, written without blocking from
// the program's single loop, which sleeps in poll() on its descriptors.
#include <cstdint>
#include <poll.h>
#include <string>

#include "bundle/bundle_format.h"

inline constexpr unsigned PlayRate = SampleRate;
inline constexpr unsigned PlayChannels = ChannelCount;

// Opens the named PCM for 16-bit stereo at 22050 Hz (converted by ALSA where
// the device wants otherwise); false with ALSA's reason.
bool pcmOpen(const std::string& name, std::string& error);
void pcmClose();
bool pcmIsOpen();

// Writes up to frames frames of interleaved samples; returns how many the
// device took (0 when it is full), or -1 when the device has gone and could
// not be recovered. An underrun is recovered here: the frames before it
// have been played.
long pcmWrite(const std::int16_t* samples, long frames);
// Frames written and not yet played; -1 when the device has gone.
std::int64_t pcmDelay();
// Holds or resumes the device; false when it cannot pause (the caller
// drops what it holds instead).
bool pcmPause(bool hold);
// Throws away what the device holds and makes it ready for new frames.
void pcmDrop();
// Starts a device that waits for a full buffer which will not come.
void pcmStartIfWaiting();
// True once the device has played everything written to it.
bool pcmPlayedOut();

// The descriptors to poll for room in the device (some devices have none:
// the caller then wakes itself after at most pcmPeriodMilliseconds()). A
// wake-up that finds no room costs one write that takes nothing.
int pcmPollDescriptors(pollfd* fds, int room);
int pcmPeriodMilliseconds();

// Prints the playback PCMs ALSA knows, as `aplay -L` does; false when it
// knows none.
bool listPlaybackDevices();
