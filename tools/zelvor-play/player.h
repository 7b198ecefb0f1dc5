#pragma once
// zelvor-play's player: the tracks of a bundle one after another without a
// gap, through one loop that decodes ahead of the device, takes keys, bus
// calls and signals, and shows the time heard.
#include <cstdint>
#include <string>
#include <vector>

struct PlayOptions {
    std::string bundle;
    std::vector<std::int32_t> tracks; // visible numbers, in playing order
    bool repeat = false;
    std::int64_t startFrame = 0; // in the first track
    std::string device;          // an ALSA PCM; none: the sound server, else ALSA's default
    bool quiet = false;
};

inline constexpr int PlayFailure = 1;

// Plays the tracks; 0 when anything was played, PlayFailure with a message
// on standard error when nothing could be.
int playTracks(const PlayOptions& options);

// What the bus asks for and reads; the answers are those of the sound heard.
enum class PlayState { Playing, Paused, Stopped };
PlayState playState();
// The track heard: visible number, length and position in frames; false
// when none is.
bool heardTrack(std::int32_t& number, std::int64_t& frames, std::int64_t& position);
bool hasNextTrack();
bool hasPreviousTrack();

void playOrPause();
void pausePlaying();
void resumePlaying();
void stopPlaying();
void nextTrack();
void previousTrack();
void seekBy(std::int64_t frames);
// Moves to position in the track heard, when number is still that track.
void seekTo(std::int32_t number, std::int64_t frame);
void quitPlaying();
