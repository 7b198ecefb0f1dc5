/*
 * Keeps the playing order as a map from slot to queue position and steps through it by loop mode,
 * reshuffling when a Playlist round ends. newRound builds the next order in Queue.newOrder.
 * reorder then moves every slot the player holds from the old order to the new one before swapping
 * the two, so each held slot still names the same track.
 */
#include "tools/zelvor-play/play_order.h"

#include <algorithm>
#include <numeric>

#include "bundle/catalogue.h"
#include "tools/zelvor-play/player.h"
#include "tools/zelvor-play/player_state.h"

PlayQueue Queue;

namespace {

// A new shuffled order for the round after the one that ends with slot:
// it does not begin with the track just heard, where another can begin it.
void newRound(std::int32_t lastSlot) {
    // The current order is copied so the shuffle permutes the same queue positions, into storage
    // playerOpen reserved.
    Queue.newOrder = Queue.order;
    std::shuffle(Queue.newOrder.begin(), Queue.newOrder.end(), Queue.random);
    // Read before reorder, while slot still indexes the old order.
    const std::int32_t last = numberOf(lastSlot);
    // Compares visible numbers, so the same track queued twice cannot begin the round either; if
    // every entry has that number, the shuffle stands.
    const auto other =
        std::find_if(Queue.newOrder.begin(), Queue.newOrder.end(), [&](std::int32_t entry) {
            return Queue.options.tracks[static_cast<std::size_t>(entry)] != last;
        });
    if (other != Queue.newOrder.end()) {
        std::iter_swap(Queue.newOrder.begin(), other);
    }
    reorder();
}

} // namespace

std::int32_t slotCount() {
    return static_cast<std::int32_t>(Queue.options.tracks.size());
}

std::size_t entryOf(std::int32_t slot) {
    return static_cast<std::size_t>(Queue.order[static_cast<std::size_t>(slot)]);
}

std::int32_t numberOf(std::int32_t slot) {
    return Queue.options.tracks[entryOf(slot)];
}

const char* titleOf(std::int32_t slot) {
    return TrackCatalogue[static_cast<std::size_t>(rowOfNumber(numberOf(slot)))].title;
}

std::int64_t& framesOf(std::int32_t slot) {
    return Decode.trackFrames[entryOf(slot)];
}

std::string trackName(std::int32_t slot) {
    return "track " + std::to_string(numberOf(slot)) + " (" + titleOf(slot) + ")";
}

void reorder() {
    // slotOfEntry becomes the inverse of newOrder: for newOrder [1,2,0], entry 1 maps to slot 0,
    // entry 2 to slot 1 and entry 0 to slot 2.
    for (std::size_t slot = 0; slot < Queue.newOrder.size(); ++slot) {
        Queue.slotOfEntry[static_cast<std::size_t>(Queue.newOrder[slot])] =
            static_cast<std::int32_t>(slot);
    }
    // entryOf still reads the old order, so old slot 0 under order [2,0,1] gives entry 2 and then
    // new slot 1; -1, meaning none, is left alone.
    const auto move = [](std::int32_t& slot) {
        if (slot >= 0) {
            slot = Queue.slotOfEntry[entryOf(slot)];
        }
    };
    for (Stretch& stretch : Timeline.stretches) {
        move(stretch.slot);
    }
    for (std::size_t i = 0; i < News.startedCount; ++i) {
        move(News.startedTracks[i]);
    }
    move(Decode.slot);
    move(Timeline.heardSlot);
    // The swap must come last, because each move above looks slots up in the old order.
    std::swap(Queue.order, Queue.newOrder);
}

std::int32_t advance(std::int32_t slot, bool natural) {
    // Only a track's own end repeats it; Next moves on even with Track looping.
    if (natural && Queue.loop == LoopMode::Track) {
        return slot;
    }
    if (slot + 1 < slotCount()) {
        return slot + 1;
    }
    if (Queue.loop != LoopMode::Playlist) {
        return -1;
    }
    // A single slot is not reshuffled, so its round begins with the same track again.
    if (Queue.shuffle && slotCount() > 1) {
        newRound(slot);
    }
    return 0;
}

std::int32_t slotBefore(std::int32_t slot) {
    if (slot > 0) {
        return slot - 1;
    }
    // Wrapping backwards keeps the current order rather than making a new round.
    return Queue.loop == LoopMode::Playlist ? slotCount() - 1 : -1;
}

void queueOrder() {
    Queue.newOrder.resize(Queue.options.tracks.size());
    std::iota(Queue.newOrder.begin(), Queue.newOrder.end(), 0);
}
