#pragma once
// What the player's parts share: the order, the decoding, the device's
// timeline, the device and what was asked of the player. Each is defined
// in the file of the part that keeps it; only the player's own files
// include this.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/device_reopen.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-play/player.h"

// The queue as given and the order it plays in (play_order.cpp).
struct PlayQueue {
    PlayOptions options;
    // The playing order: slot to queue position. A slot is where a track
    // stands in the order it is played; the queue is the tracks as given.
    std::vector<std::int32_t> order;
    // A new order being made, and the slot of each queue position in it:
    // sized once at the start, so that a new round allocates nothing.
    std::vector<std::int32_t> newOrder;
    std::vector<std::int32_t> slotOfEntry;
    LoopMode loop = LoopMode::None;
    bool shuffle = false;
    std::mt19937 random;
};
extern PlayQueue Queue;

// A stretch of the device's frames that comes from one track: the frames
// written from deviceStart on are the track's from trackFrame on.
struct Stretch {
    std::uint64_t deviceStart;
    std::int32_t slot;
    std::int64_t trackFrame;
    // Which start of a track the stretch belongs to: a seek within the
    // track keeps it, playing a track (again) takes the next.
    std::uint64_t start;
    // The loudness gain its samples were given, in dB (known: one was).
    bool gained;
    double gain;
};

// The bundle, the one stream the tracks are decoded through in turn, and
// the track being decoded (decoding.cpp).
struct Decoding {
    OpenBundle bundle;
    std::unique_ptr<StreamReader> reader;
    // The track being decoded: its slot (-1 when every track is decoded),
    // its length and the frame its next batch begins at. newStretch: its
    // next batch begins a stretch.
    std::int32_t slot = -1;
    std::int64_t frame = 0;
    bool newStretch = false;
    std::uint64_t trackStarts = 0;
    // The gain of the track being decoded, chosen when it begins and kept
    // to its end, and the factor its samples are multiplied by with it.
    bool gained = false;
    double gain = 0;
    double factor = 1.0;
    std::vector<std::int64_t> trackFrames; // per queue position, once opened
    std::vector<bool> reported;            // per queue position: its damage has been told
    // Decoded samples not yet taken by the device, as decoded, and the gain
    // factor of the track they belong to (the next track may be open by
    // then). They are scaled as they are written, so that a volume change
    // reaches the next frame written, not the next batch decoded.
    std::array<std::int16_t, SampleBatchSize> pending{};
    std::int32_t pendingFrames = 0;
    std::int32_t pendingOffset = 0;
    double pendingFactor = 1.0;
    // The samples of one write, scaled.
    std::array<std::int16_t, SampleBatchSize> scaled{};
    // Tracks skipped because the bundle holds nothing where they should be,
    // told in one line rather than one each.
    std::int32_t absentCount = 0;
    std::string absentLine;
    std::vector<std::int32_t> absentNumbers;
};
extern Decoding Decode;

// What the device holds and what of it is heard (device_timeline.cpp).
struct DeviceTimeline {
    // Frames written since the device was last emptied, and the stretches
    // they come from, oldest first; the first is the one heard.
    std::uint64_t written = 0;
    std::deque<Stretch> stretches;
    // What is heard, as last worked out, and the device's delay then (kept
    // for when the device has gone and can no longer say).
    std::int64_t lastDelay = 0;
    std::int32_t heardSlot = -1;
    std::int64_t heardFrame = 0;
    std::uint64_t announcedStart = 0;
};
extern DeviceTimeline Timeline;

// What the program's loop is to be told (device_timeline.cpp).
struct PlayerNews {
    unsigned changes = 0;
    // The slots of tracks that began to be heard, for the loop's line per
    // track. A few are enough: the loop takes them every turn.
    std::array<std::int32_t, 8> startedTracks{};
    std::size_t startedCount = 0;
};
extern PlayerNews News;

// The device (device_loss.cpp).
struct DeviceState {
    bool paused = false; // the device holds its frames
    bool lost = false;
    bool gone = false; // lost and not back in time
    bool room = true;  // the device said it has room for more (or has no way to say)
    DeviceLoss loss{};
};
extern DeviceState Device;

// What was asked of the player, and how playing went (transport.cpp).
struct PlayingState {
    bool paused = false;
    bool stopped = false; // paused at the start of the track, as the bus's Stop asks
    bool quit = false;
    bool ended = false; // everything played out
    bool playedAnything = false;
    double volume = 1.0;
};
extern PlayingState Playing;
