// What the program's loop, the bus and the status line read of the player:
// the sound heard, the order, the modes, and how playing went.
#include "tools/zelvor-play/player.h"

#include <algorithm>

#include "tools/zelvor-play/play_order.h"
#include "tools/zelvor-play/player_state.h"

bool playerFinished() {
    return Playing.quit || Playing.ended;
}

bool playerEnded() {
    // False after a quit, even when everything had also played out.
    return Playing.ended && !Playing.quit;
}

int playerExitStatus() {
    // A device gone for good fails the run even when something was heard.
    if (Device.gone) {
        return PlayFailure;
    }
    return Playing.playedAnything ? 0 : PlayFailure;
}

unsigned takeChanges() {
    const unsigned changes = News.changes;
    News.changes = 0;
    return changes;
}

// Slots are taken oldest first: with [4,5,6] and a count of 3, this returns 4, leaves [5,6] and a
// count of 2.
bool takeStartedTrack(std::int32_t& slot) {
    if (News.startedCount == 0) {
        return false;
    }
    slot = News.startedTracks[0];
    std::copy(News.startedTracks.begin() + 1,
              News.startedTracks.begin() + static_cast<std::ptrdiff_t>(News.startedCount),
              News.startedTracks.begin());
    --News.startedCount;
    return true;
}

PlayState playState() {
    // Checked before paused, since a stopped player is also a paused one.
    if (Playing.stopped) {
        return PlayState::Stopped;
    }
    return Playing.paused ? PlayState::Paused : PlayState::Playing;
}

std::int32_t heardSlot() {
    return Timeline.heardSlot;
}

std::int64_t heardFrame() {
    return Timeline.heardFrame;
}

std::int32_t numberOfSlot(std::int32_t slot) {
    return numberOf(slot);
}

std::int32_t queuePositionOfSlot(std::int32_t slot) {
    return static_cast<std::int32_t>(entryOf(slot));
}

std::int64_t framesOfSlot(std::int32_t slot) {
    return framesOf(slot);
}

const char* titleOfSlot(std::int32_t slot) {
    return titleOf(slot);
}

bool hasNextTrack() {
    // With Playlist looping the last slot still has a next, the first of the next round; with
    // nothing heard there is none.
    return Timeline.heardSlot >= 0 &&
           (Timeline.heardSlot + 1 < slotCount() || Queue.loop == LoopMode::Playlist);
}

bool hasPreviousTrack() {
    return Timeline.heardSlot >= 0;
}

double volume() {
    return Playing.volume;
}

bool heardGain(double& decibels) {
    // The front stretch is the one heard, and an emptied device has no stretch to report.
    if (Timeline.stretches.empty() || !Timeline.stretches.front().gained) {
        return false;
    }
    decibels = Timeline.stretches.front().gain;
    return true;
}

LoopMode loopMode() {
    return Queue.loop;
}

bool shuffled() {
    return Queue.shuffle;
}

const std::vector<std::int32_t>& playingOrder() {
    // The reference stays valid, but reorder swaps new contents into it at each shuffled round.
    return Queue.order;
}

const PlayOptions& playOptions() {
    return Queue.options;
}
