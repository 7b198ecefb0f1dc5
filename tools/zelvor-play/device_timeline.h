#pragma once
// The player's device timeline: which stretch of the device's frames comes
// from which track, and from it the frame of the track that is heard.
#include <cstdint>

// Works out what is heard from what the device says it still holds. The
// track heard is set before its change is flagged: the loop tells the bus
// only after this, so listeners read the new track.
void followDevice();
// Empties the device and goes on from frame of the track at slot: a track
// that starts (announceIt), or a move within the track heard.
void moveTo(std::int32_t slot, std::int64_t frame, bool announceIt);
// The device has gone: what was heard is worked out a last time, and it
// is closed (device_loss.h looks for it again).
void loseDevice();
