#pragma once
// The sound server side of zelvor-play's output (pcm_output.h says what
// each operation does): one playback stream over libpulse, whose main loop
// runs inside the program's own poll loop.
#include <cstdint>
#include <poll.h>
#include <string>

// False when no server answers (serverAnswered false: the caller may try
// something else) or when the one that answers cannot play (serverAnswered
// true: error says why). The stream plays at volume when setVolume, else at
// the level the server gives it, which volume then holds.
bool pulseOpen(std::string& error, bool& serverAnswered, bool setVolume, double& volume);
void pulseSetVolume(double level);
void pulseClose();
bool pulseIsOpen();
long pulseWrite(const std::int16_t* samples, long frames);
std::int64_t pulseDelay();
void pulsePause(bool hold);
void pulseDrop();
void pulseStartIfWaiting();
bool pulsePlayedOut();
std::uint64_t pulseUnderruns();
int pulsePollDescriptors(pollfd* fds, int room, int& timeout);
bool pulsePollEvents(pollfd* fds, int count);
