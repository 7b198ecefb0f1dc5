#pragma once
// zelvor-play's player: the timeline of what is heard. It decodes the
// queue's tracks ahead of the device without a gap, works out from the
// device which frame of which track is heard, and does what keys and bus
// calls ask. Each change that a listener may want to know of sets a change
// flag; the program's loop takes the flags and tells the bus and the status
// line, so that what they show is always what is heard after the change.
#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

enum class LoopMode { None, Track, Playlist };

struct PlayOptions {
    std::string bundle;
    std::vector<std::int32_t> tracks; // visible numbers, the queue in its given order
    LoopMode loop = LoopMode::None;   // --repeat: Playlist
    bool shuffle = false;
    // Where playing begins: a slot of the playing order, a frame in its track.
    std::int32_t startSlot = 0;
    std::int64_t startFrame = 0;
    // The playing order to begin with (slot to queue position), as a saved
    // position gives it; empty: the queue's order, shuffled with shuffle.
    std::vector<std::int32_t> order;
    std::string device; // an ALSA PCM; none: the sound server, else ALSA's default
    bool quiet = false;
};

inline constexpr int PlayFailure = 1;

// Opens the bundle, the first playable track and the device; false (with a
// message on standard error) when nothing can be played.
bool playerOpen(const PlayOptions& options);
// Holds the device, so that the position worked out last is the one heard,
// and closes it and the bundle.
void playerClose();

// One turn of the loop's work: feeds the device, looks for a device that
// went away, and works out what is heard.
void playerWork();
// Works out what is heard now (for an answer about the position).
void playerFollow();
// The descriptors the loop waits on for the device, and how long the loop
// may sleep at most (timeout lowered, never raised).
int playerPollDescriptors(pollfd* fds, int room, int& timeout);
// After poll, before keys, signals or calls act: the events of the
// descriptors playerPollDescriptors gave.
void playerPollEvents(pollfd* fds, int count);

// "MM:SS" of a count of frames, as the status line and messages show times.
std::string timeText(std::int64_t frames);
// True when the loop should end: quit asked, everything played out or the
// device gone for good.
bool playerFinished();
// True when the loop ended because everything was played out.
bool playerEnded();
// The exit status for how playing went: 0 when anything was played.
int playerExitStatus();

// Change flags, taken (and cleared) by the loop once per turn.
enum Change : unsigned {
    ChangedTrack = 1u << 0,   // another track (or the same again) is heard
    ChangedStatus = 1u << 1,  // playing, paused, stopped
    ChangedVolume = 1u << 2,  //
    ChangedLoop = 1u << 3,    //
    ChangedShuffle = 1u << 4, //
    ChangedCanGo = 1u << 5,   // whether there is a track after or before
    ChangedSeeked = 1u << 6,  // the position jumped
    ChangedShown = 1u << 7,   // the status line should be drawn now
};
unsigned takeChanges();
// The tracks that began to be heard since last asked, oldest first, one at
// a time: slot of the playing order; false when there is none.
bool takeStartedTrack(std::int32_t& slot);

// What the bus and the status line read; the answers are those of the
// sound heard.
enum class PlayState { Playing, Paused, Stopped };
PlayState playState();
// The track heard: its slot in the playing order; -1 when none is.
std::int32_t heardSlot();
std::int64_t heardFrame();
std::int32_t slotCount();
std::int32_t numberOfSlot(std::int32_t slot); // visible track number
std::int32_t queuePositionOfSlot(std::int32_t slot);
std::int64_t framesOfSlot(std::int32_t slot); // 0 until the track has been opened
const char* titleOfSlot(std::int32_t slot);
bool hasNextTrack();
bool hasPreviousTrack();
double volume();
// The loudness gain of the track heard, in dB; false when it plays without.
bool heardGain(double& decibels);
LoopMode loopMode();
bool shuffled();
const std::vector<std::int32_t>& playingOrder(); // slot to queue position
const PlayOptions& playOptions();

void playOrPause();
void pausePlaying();
void resumePlaying();
void stopPlaying();
// Nothing when there is no track after the one heard.
void nextTrack();
void previousTrack();
// Before the start: the start; past the end: as nextTrack.
void seekBy(std::int64_t frames);
// Moves to frame of the track heard, when slot is still the slot heard and
// frame lies within the track; otherwise nothing.
void seekTo(std::int32_t slot, std::int64_t frame);
void setVolume(double level); // clamped to 0.0 to 1.0; the caller refuses NaN
void setLoopMode(LoopMode mode);
void setShuffle(bool on);
void quitPlaying();
