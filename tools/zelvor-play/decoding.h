#pragma once
// The player's decoding: the tracks of the playing order decoded one after
// another into the device, each at the loudness gain chosen when it begins.
#include <cstdint>

// Tells the tracks skipped because the bundle holds nothing where they
// should be, in one line.
void tellAbsent();
// Opens the track at slot for decoding from frame, passing over tracks that
// cannot be played (each told once); none left: Decode.slot is -1.
void openForDecoding(std::int32_t slot, std::int64_t frame, bool announce);
// Feeds the device until it is full or the tracks are all decoded; false
// when the device has gone.
bool feedDevice();
// Every track decoded and every sample given to the device.
bool allWritten();
