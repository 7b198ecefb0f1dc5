#pragma once
// The ALSA side of zelvor-play's output (pcm_output.h says what each
// operation does): one PCM, opened non-blocking.
#include <cstdint>
#include <poll.h>
#include <string>

bool alsaOpen(const std::string& name, std::string& error);
void alsaClose();
bool alsaIsOpen();
long alsaWrite(const std::int16_t* samples, long frames);
std::int64_t alsaDelay();
bool alsaPause(bool hold);
void alsaDrop();
void alsaStartIfWaiting();
bool alsaPlayedOut();
std::uint64_t alsaUnderruns();
int alsaPollDescriptors(pollfd* fds, int room, bool wantRoom, int& timeout);
bool alsaPollEvents(pollfd* fds, int count);
