#pragma once
// Loudness matching for zelvor-play: the ReplayGain 2.0 figures that
// zelvor-export writes as tags, measured for the whole bundle on a thread of
// its own while playing goes on (gain_scan.h), and kept per bundle under
// $XDG_CACHE_HOME/zelvortrack/ (~/.cache when it is not set) so that the next
// run, or zelvor-export, has them at once.
//
// A track plays at the gain known when it begins and keeps it to its end: a
// figure that arrives in the middle of a track is used from the next track
// on, since a jump in level within a track is worse than none. Until then a
// track plays without gain; but in track mode the first track is measured
// before it plays (measureTrackNow).
#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

// Auto: Album when the tracks play in order, Track when shuffled, as library
// players do.
enum class GainMode { Auto, Album, Track, Off };

// Takes the mode and the figures kept for the bundle at the place given
// (tools/common/loudness_cache.h: shared with zelvor-export). A damaged
// cache is not used, and is written again once the bundle has been measured.
void gainsOpen(GainMode mode, const std::string& bundle);
// Begins measuring, on a thread that yields to the player, when any
// figure the mode needs is missing: the tracks numbered first (the playing
// order from the track heard), then the rest of the bundle's.
void gainsMeasure(const std::string& bundle, const std::vector<std::int32_t>& first);
// The descriptor that wakes the loop when figures arrive; false when none
// are awaited.
bool gainsPollDescriptor(pollfd& fd);
// Takes the figures that arrived; the cache is written once all are known.
void gainsTake();
// Ends the measuring after the batch in hand and waits for its thread (its
// figures not yet taken are lost).
void gainsClose();

// In track mode, a track about to begin whose figure is not known yet
// (the first of a first run) is measured here and now, before its first
// sample: one track is quick to measure, the whole bundle is not. Nothing
// otherwise.
void measureTrackNow(std::int32_t number, bool shuffled);
// True when the mode asks for a figure that is not known yet: the track
// begun now plays without gain.
bool gainAwaited(std::int32_t number, bool shuffled);

// The gain in dB for a track begun now: true when it is known, false when
// the track plays without gain (off, or not measured yet).
bool trackGain(std::int32_t number, bool shuffled, double& decibels);
