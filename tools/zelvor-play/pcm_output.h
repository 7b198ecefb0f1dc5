#pragma once
// zelvor-play's sound output, written without blocking from the program's
// single loop, which sleeps in poll() on its descriptors. Two outputs stand
// behind it: the sound server's own protocol (libpulse, which PipeWire also
// serves) where a server answers and no ALSA device was named, and one
// ALSA PCM otherwise. A server drops what it holds at once on a seek; ALSA's
// pulse plugin takes seconds for the same.
#include <cstdint>
#include <poll.h>
#include <string>

#include "audio/audio_format.h"

inline constexpr unsigned PlayChannels = ChannelCount;

// Opens the output for 16-bit stereo at 22050 Hz: the named ALSA PCM, or,
// for an empty name, the sound server when one answers and ALSA's default
// PCM when none does. False with the reason, in words a listener follows.
bool pcmOpen(const std::string& name, std::string& error);
void pcmClose();
bool pcmIsOpen();
// What was played through last, for messages: "the sound server" or "the
// audio device NAME".
std::string pcmOutputName();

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
// Throws away what the device holds and makes it ready for new frames (not
// held, even when it was): what is written next is heard next.
void pcmDrop();
// The listener's volume, 0.0 to 1.0, linear in amplitude. A sound server
// applies it to the stream, where it is heard within a few milliseconds
// rather than after the second or so the server holds; an ALSA device does
// not, and the caller scales the samples as it writes them
// (pcmAppliesVolume false), heard after what the device holds. Kept over
// outputs: one opened later (the server back after a loss) takes it.
void pcmSetVolume(double level);
// The volume the output plays at: once a sound server has taken the
// stream, the one it gave it (a level set for this player before, which
// the server keeps), until pcmSetVolume.
double pcmVolume();
bool pcmAppliesVolume();
// Starts a device that waits for a full buffer which will not come.
void pcmStartIfWaiting();
// True once the device has played everything written to it.
bool pcmPlayedOut();
// Times the output ran dry while it should have been playing, since the
// program started (every output opened counted): each one is a gap the
// listener heard that this program caused by writing too late.
std::uint64_t pcmUnderruns();

// Before the loop sleeps: the descriptors to watch for the output, and
// the longest sleep it allows (timeout in milliseconds, lowered, never
// raised). wantRoom: the caller has frames to write and is to be woken when
// the device takes them. Without wantRoom an ALSA PCM is not watched; the
// sound server's connection always is, as its messages come whether or not
// there is room.
int pcmPollDescriptors(pollfd* fds, int room, bool wantRoom, int& timeout);
// After poll, before anything else is done with the output: the events of
// the descriptors pcmPollDescriptors gave (count of them, perhaps none).
// True when a write is worth trying: the device has room, or has failed
// and the write will say so.
bool pcmPollEvents(pollfd* fds, int count);

// Prints the playback PCMs ALSA knows, as `aplay -L` does; false when it
// knows none.
bool listPlaybackDevices();
