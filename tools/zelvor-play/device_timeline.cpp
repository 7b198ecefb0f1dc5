/*
 * Maps the frames written to the device onto tracks. followDevice takes the device's delay from
 * the frames written to get the frame heard, drops stretches already passed and sets heardSlot and
 * heardFrame. announce flags each new start to News once. moveTo empties the device and restarts
 * decoding, counting frames from zero.
 */
#include "tools/zelvor-play/device_timeline.h"

#include <algorithm>
#include <cmath>

#include "tools/zelvor-play/decoding.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/play_order.h"
#include "tools/zelvor-play/player_state.h"

DeviceTimeline Timeline;
PlayerNews News;

namespace {

void announce(const Stretch& stretch) {
    // start is the count of track starts, so repeated calls for one stretch flag it once. Slots
    // beyond startedTracks' room are not recorded.
    if (stretch.start == Timeline.announcedStart) {
        return;
    }
    Timeline.announcedStart = stretch.start;
    News.changes |= ChangedTrack | ChangedCanGo | ChangedShown;
    if (News.startedCount < News.startedTracks.size()) {
        News.startedTracks[News.startedCount++] = stretch.slot;
    }
}

} // namespace

void loseDevice() {
    followDevice();
    pcmClose();
    Device.lost = true;
    Device.loss = deviceLost(DeviceClock::now());
}

void followDevice() {
    // Without a device, or when it cannot tell, the last known delay stands.
    std::int64_t delay = Timeline.lastDelay;
    if (pcmIsOpen() && !Device.lost) {
        delay = pcmDelay();
        if (delay < 0) {
            delay = Timeline.lastDelay;
        }
    }
    Timeline.lastDelay = delay;
    // 48000 written with 4800 held gives 43200 heard; never below 0.
    const std::uint64_t heard =
        Timeline.written -
        std::min<std::uint64_t>(Timeline.written, static_cast<std::uint64_t>(delay));
    // Each stretch passed is announced before it goes, so a track shorter than one look is still
    // flagged. The front one always stays.
    while (Timeline.stretches.size() > 1 && Timeline.stretches[1].deviceStart <= heard) {
        announce(Timeline.stretches.front());
        Timeline.stretches.pop_front();
    }
    if (Timeline.stretches.empty()) {
        return;
    }
    const Stretch& now = Timeline.stretches.front();
    Timeline.heardSlot = now.slot;
    // A stretch begun at device frame 40000 from track frame 1000, with 43200 heard, gives 4200,
    // at most the track's length.
    Timeline.heardFrame = std::min(
        now.trackFrame + static_cast<std::int64_t>(heard - now.deviceStart), framesOf(now.slot));
    announce(now);
}

void moveTo(std::int32_t slot, std::int64_t frame, bool announceIt) {
    // Read before the stretches are cleared, so a move within the track heard can keep its start
    // and gain.
    const std::uint64_t heardStart =
        Timeline.stretches.empty() ? 0 : Timeline.stretches.front().start;
    const bool heardGained = !Timeline.stretches.empty() && Timeline.stretches.front().gained;
    const double heardGain = Timeline.stretches.empty() ? 0 : Timeline.stretches.front().gain;
    if (pcmIsOpen() && !Device.lost) {
        pcmDrop();
        // An emptied device has room: the new position goes out at once.
        Device.room = true;
    }
    Device.paused = false;
    Timeline.written = 0;
    Timeline.lastDelay = 0;
    Timeline.stretches.clear();
    Decode.pendingFrames = 0;
    Decode.pendingOffset = 0;
    openForDecoding(slot, frame, announceIt);
    if (Decode.slot < 0) {
        // Nothing playable from there on: the end.
        Playing.quit = true;
        return;
    }
    // The new stretch stands for what is heard at once, also while paused.
    const bool sameStart = !announceIt && Decode.slot == slot;
    if (sameStart) {
        // A move within the track heard keeps its level.
        Decode.gained = heardGained;
        Decode.gain = heardGain;
        Decode.factor = Decode.gained ? std::pow(10.0, Decode.gain / 20.0) : 1.0;
    }
    Timeline.stretches.push_back({0, Decode.slot, Decode.frame,
                                  sameStart ? heardStart : Decode.trackStarts, Decode.gained,
                                  Decode.gain});
    // The stretch is pushed here, so decodeBatch must not push a second.
    Decode.newStretch = false;
    Timeline.heardSlot = Decode.slot;
    Timeline.heardFrame = Decode.frame;
    Playing.playedAnything = true;
    announce(Timeline.stretches.front());
    News.changes |= ChangedSeeked | ChangedShown;
    // The new sound goes to the device at once, before anything is shown.
    if (!Playing.paused && !Device.lost && !feedDevice()) {
        // The write failed: the device is treated as gone.
        loseDevice();
    }
}
