// The player opened, one turn of the loop's work, and the player closed;
// the rest of the player is in the files named in CMakeLists.txt.
#include "tools/zelvor-play/player.h"

#include <algorithm>
#include <memory>
#include <random>

#include "tools/zelvor-play/decoding.h"
#include "tools/zelvor-play/device_loss.h"
#include "tools/zelvor-play/device_timeline.h"
#include "tools/zelvor-play/gain.h"
#include "tools/zelvor-play/pcm_output.h"
#include "tools/zelvor-play/play_order.h"
#include "tools/zelvor-play/player_state.h"
#include "tools/zelvor-play/terminal.h"

bool playerOpen(const PlayOptions& options) {
    Queue.options = options;
    Queue.loop = options.loop;
    Queue.shuffle = options.shuffle;
    Queue.random.seed(std::random_device{}());
    Queue.order = options.order;
    if (Queue.order.size() != Queue.options.tracks.size()) {
        queueOrder();
        Queue.order = Queue.newOrder;
        if (Queue.shuffle) {
            std::shuffle(Queue.order.begin(), Queue.order.end(), Queue.random);
        }
    }
    Queue.newOrder.reserve(Queue.order.size());
    Queue.slotOfEntry.assign(Queue.order.size(), 0);
    Decode.trackFrames.assign(Queue.options.tracks.size(), 0);
    Decode.reported.assign(Queue.options.tracks.size(), false);
    std::string error;
    if (Decode.reader == nullptr) {
        Decode.reader = std::make_unique<StreamReader>();
    }
    if (!openBundle(Decode.bundle, Queue.options.bundle, error)) {
        printMessage(error);
        return false;
    }
    const std::int32_t first = std::clamp<std::int32_t>(options.startSlot, 0, slotCount() - 1);
    openForDecoding(first, options.startFrame, true);
    std::string pastEnd;
    if (Decode.slot == first && options.startFrame > framesOf(first)) {
        pastEnd = "the start " + timeText(options.startFrame) + " lies past the end of " +
                  trackName(first) + ", " + timeText(framesOf(first)) + " long";
        openForDecoding(advance(first, false), 0, true);
        // Said once, with what comes of it.
        if (Decode.slot >= 0) {
            printMessage(pastEnd + ": playing from the track after it");
        }
    }
    if (Decode.slot < 0) {
        if (!pastEnd.empty()) {
            tellAbsent();
            printMessage(pastEnd + ": nothing after it to play");
        } else if (Decode.absentCount == slotCount()) {
            Decode.absentCount = 0;
            printMessage(Queue.options.bundle +
                         " holds none of the tracks asked for: nothing to play");
        } else {
            tellAbsent();
            printMessage("nothing to play");
        }
        closeBundle(Decode.bundle);
        return false;
    }
    if (!pcmOpen(Queue.options.device, error)) {
        printMessage(error);
        closeBundle(Decode.bundle);
        return false;
    }
    // Said once something will be heard.
    if (!Decode.gained && gainAwaited(numberOf(Decode.slot), Queue.shuffle) &&
        !Queue.options.quiet) {
        printMessage("the album's loudness is measured while it plays: " + trackName(Decode.slot) +
                     " plays without gain");
    }
    // A level the server kept for this player is the one heard.
    Playing.volume = pcmVolume();
    Timeline.heardSlot = Decode.slot;
    Timeline.heardFrame = Decode.frame;
    return true;
}

void playerClose() {
    // Held first, so that the position worked out is the frame heard last.
    if (pcmIsOpen() && !Device.lost && !Playing.paused && !Playing.ended) {
        followDevice();
        pcmPause(true);
    }
    if (!Playing.ended) {
        followDevice();
    }
    pcmClose();
    closeBundle(Decode.bundle);
}

void playerWork() {
    if (!Device.lost && !Playing.paused && Device.room && !feedDevice()) {
        loseDevice();
    }
    if (Device.lost && !Playing.quit) {
        reopenDevice();
    }
    if (!Device.lost && !Playing.paused && allWritten()) {
        pcmStartIfWaiting();
    }
    followDevice();
    if (!Playing.quit && !Device.lost && !Playing.paused && allWritten() && pcmPlayedOut()) {
        followDevice();
        Playing.ended = true;
    }
}

void playerFollow() {
    followDevice();
}

int playerPollDescriptors(pollfd* fds, int room, int& timeout) {
    int count = 0;
    if (!Device.lost) {
        // Watched while paused and while playing out too: a sound server's
        // connection has its own traffic to answer.
        const bool wantRoom = !Playing.paused && !allWritten();
        count = pcmPollDescriptors(fds, room, wantRoom, timeout);
        if (!Playing.paused && !wantRoom) {
            // Playing out the last frames: look at the device now and then.
            timeout = std::min(timeout, 20);
        }
    } else {
        timeout = std::min(timeout, 100);
    }
    return count;
}

void playerPollEvents(pollfd* fds, int count) {
    Device.room = Device.lost || pcmPollEvents(fds, count);
}
