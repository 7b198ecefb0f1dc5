// Which output plays: a device named with -D is ALSA's; without one the
// sound server's own protocol when a server answers (it drops and holds
// sound at once, as ALSA's pulse plugin does not), ALSA's default PCM on a
// machine without one.
#include "tools/zelvor-play/pcm_output.h"

#include "tools/zelvor-play/alsa_output.h"
#include "tools/zelvor-play/pulse_output.h"

namespace {

bool Server = false; // the open output is the sound server's stream
std::string OutputName = "the audio device default";
// The listener's volume, and whether it was set here: until it is, a
// server's stream keeps the level the server gives it.
double Volume = 1.0;
bool VolumeSet = false;

} // namespace

bool pcmOpen(const std::string& name, std::string& error) {
    pcmClose();
    if (name.empty()) {
        bool answered = false;
        if (pulseOpen(error, answered, VolumeSet, Volume)) {
            Server = true;
            OutputName = "the sound server";
            return true;
        }
        if (answered) {
            return false;
        }
    }
    const std::string device = name.empty() ? "default" : name;
    if (alsaOpen(device, error)) {
        OutputName = "the audio device " + device;
        return true;
    }
    if (name.empty()) {
        error = "no sound server answers, and " + error;
    }
    return false;
}

void pcmClose() {
    pulseClose();
    alsaClose();
    Server = false;
}

bool pcmIsOpen() {
    return Server ? pulseIsOpen() : alsaIsOpen();
}

std::string pcmOutputName() {
    return OutputName;
}

long pcmWrite(const std::int16_t* samples, long frames) {
    return Server ? pulseWrite(samples, frames) : alsaWrite(samples, frames);
}

std::int64_t pcmDelay() {
    return Server ? pulseDelay() : alsaDelay();
}

bool pcmPause(bool hold) {
    if (Server) {
        pulsePause(hold);
        return true;
    }
    return alsaPause(hold);
}

void pcmDrop() {
    if (Server) {
        pulseDrop();
    } else {
        alsaDrop();
    }
}

void pcmSetVolume(double level) {
    Volume = level;
    VolumeSet = true;
    if (Server) {
        pulseSetVolume(level);
    }
}

double pcmVolume() {
    return Volume;
}

bool pcmAppliesVolume() {
    return Server;
}

void pcmStartIfWaiting() {
    if (Server) {
        pulseStartIfWaiting();
    } else {
        alsaStartIfWaiting();
    }
}

bool pcmPlayedOut() {
    return Server ? pulsePlayedOut() : alsaPlayedOut();
}

std::uint64_t pcmUnderruns() {
    return pulseUnderruns() + alsaUnderruns();
}

int pcmPollDescriptors(pollfd* fds, int room, bool wantRoom, int& timeout) {
    if (Server) {
        return pulsePollDescriptors(fds, room, timeout);
    }
    return alsaPollDescriptors(fds, room, wantRoom, timeout);
}

bool pcmPollEvents(pollfd* fds, int count) {
    return Server ? pulsePollEvents(fds, count) : alsaPollEvents(fds, count);
}
