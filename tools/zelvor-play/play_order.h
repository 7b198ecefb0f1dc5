#pragma once
// The player's order: the slots of the playing order against the queue as
// given, and the rounds of a shuffled order.
#include <cstddef>
#include <cstdint>
#include <string>

// The queue position, visible track number, title and length (0 until
// the track has been opened) of the track at slot.
std::size_t entryOf(std::int32_t slot);
std::int32_t numberOf(std::int32_t slot);
const char* titleOf(std::int32_t slot);
std::int64_t& framesOf(std::int32_t slot);
// "track N (TITLE)", as messages name a track.
std::string trackName(std::int32_t slot);

// Puts every slot that the player holds into Queue.newOrder, by the queue
// position each stands for, and makes Queue.newOrder the playing order.
void reorder();
// The slot after slot: as the end of a track leads on (natural) or as
// Next asks. The end of a round with Playlist looping begins the next
// round, in a new order when shuffled; -1 when there is none.
std::int32_t advance(std::int32_t slot, bool natural);
// The slot before slot, round the end with Playlist looping; -1 when
// there is none.
std::int32_t slotBefore(std::int32_t slot);
// Queue.newOrder: the queue's own order.
void queueOrder();
