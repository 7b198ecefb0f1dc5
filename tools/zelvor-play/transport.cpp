// The player's transport: what keys and bus calls ask of it (pause, stop,
// seek, next and previous, volume, looping and shuffle, quit).
#include "tools/zelvor-play/player.h"

#include <algorithm>
#include <cmath>

#include "tools/zelvor-play/decoding.h"
#include "tools/zelvor-play/device_timeline.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/play_order.h"
#include "tools/zelvor-play/player_state.h"

PlayingState Playing;

namespace {

// Previous goes back to the start of the track heard when this far in.
constexpr std::int64_t RestartFrames = 3 * SampleRate;

// After the order or the looping changed: what follows the track heard is
// decided again. Frames of a following track that the device already holds
// are dropped and the track heard goes on from where it is heard.
void requeue() {
    if (Timeline.heardSlot < 0 || Playing.quit || Playing.ended) {
        return;
    }
    followDevice();
    const bool decodingHeard =
        Timeline.stretches.size() == 1 && !Decode.newStretch && Decode.slot >= 0;
    if (decodingHeard) {
        return;
    }
    if (Timeline.stretches.size() == 1 && Decode.slot < 0) {
        // Everything decoded, and the track heard is the last: what now
        // follows it joins on without a gap.
        openForDecoding(advance(Timeline.heardSlot, true), 0, true);
        return;
    }
    moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
}

} // namespace

void pausePlaying() {
    if (Playing.paused || Playing.quit) {
        return;
    }
    followDevice();
    Playing.paused = true;
    if (Device.lost || pcmPause(true)) {
        Device.paused = pcmIsOpen() && !Device.lost;
        // Held: the device now says where it stopped, which is shown and
        // kept.
        followDevice();
    } else {
        // A device that cannot hold its frames drops them; playing goes on
        // from the first frame not heard.
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
    }
    News.changes |= ChangedStatus | ChangedShown;
}

void resumePlaying() {
    if (!Playing.paused || Playing.quit) {
        return;
    }
    if (Device.paused && !pcmPause(false)) {
        followDevice();
        moveTo(Timeline.heardSlot, Timeline.heardFrame, false);
    }
    Device.paused = false;
    Playing.paused = false;
    Playing.stopped = false;
    News.changes |= ChangedStatus | ChangedShown;
}

void playOrPause() {
    if (Playing.paused) {
        resumePlaying();
    } else {
        pausePlaying();
    }
}

void stopPlaying() {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    Playing.paused = true;
    Playing.stopped = true;
    moveTo(Timeline.heardSlot, 0, false);
    News.changes |= ChangedStatus | ChangedShown;
}

void seekBy(std::int64_t frames) {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    followDevice();
    // Both within a few days' worth of frames: the sum cannot overflow.
    const std::int64_t limit = std::int64_t{1} << 52;
    const std::int64_t target = Timeline.heardFrame + std::clamp(frames, -limit, limit);
    if (target >= framesOf(Timeline.heardSlot)) {
        nextTrack();
        return;
    }
    moveTo(Timeline.heardSlot, std::max<std::int64_t>(0, target), false);
}

void seekTo(std::int32_t slot, std::int64_t frame) {
    if (Timeline.heardSlot < 0 || Playing.quit || slot != Timeline.heardSlot || frame < 0 ||
        frame > framesOf(Timeline.heardSlot)) {
        return;
    }
    moveTo(Timeline.heardSlot, frame, false);
}

void nextTrack() {
    if (!hasNextTrack() || Playing.quit) {
        return;
    }
    moveTo(advance(Timeline.heardSlot, false), 0, true);
}

void previousTrack() {
    if (Timeline.heardSlot < 0 || Playing.quit) {
        return;
    }
    followDevice();
    std::int32_t slot = Timeline.heardSlot;
    if (Timeline.heardFrame <= RestartFrames && slotBefore(Timeline.heardSlot) >= 0) {
        slot = slotBefore(Timeline.heardSlot);
    }
    moveTo(slot, 0, slot != Timeline.heardSlot);
}

void setVolume(double level) {
    if (std::isnan(level)) {
        return;
    }
    level = std::clamp(level, 0.0, 1.0);
    if (level != Playing.volume) {
        Playing.volume = level;
        pcmSetVolume(level);
        News.changes |= ChangedVolume;
    }
}

void setLoopMode(LoopMode mode) {
    if (mode == Queue.loop) {
        return;
    }
    Queue.loop = mode;
    News.changes |= ChangedLoop | ChangedCanGo;
    requeue();
}

void setShuffle(bool on) {
    if (on == Queue.shuffle) {
        return;
    }
    Queue.shuffle = on;
    queueOrder();
    if (on && Timeline.heardSlot >= 0) {
        // The track heard goes on and begins the shuffled order.
        const std::int32_t heard = static_cast<std::int32_t>(entryOf(Timeline.heardSlot));
        std::iter_swap(Queue.newOrder.begin(), Queue.newOrder.begin() + heard);
        std::shuffle(Queue.newOrder.begin() + 1, Queue.newOrder.end(), Queue.random);
    } else if (on) {
        std::shuffle(Queue.newOrder.begin(), Queue.newOrder.end(), Queue.random);
    }
    reorder();
    News.changes |= ChangedShuffle | ChangedCanGo;
    requeue();
}

void quitPlaying() {
    Playing.quit = true;
}
