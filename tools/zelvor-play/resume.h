#pragma once
// Where playing stopped, kept per bundle under $XDG_STATE_HOME/zelvor-play/
// (~/.local/state when it is not set), so that --resume goes on from there
// to the frame.
#include <cstdint>
#include <string>
#include <vector>

struct SavedPosition {
    std::vector<std::int32_t> queue; // visible track numbers, as given
    std::vector<std::int32_t> order; // slot to queue position
    bool shuffle = false;
    std::int32_t slot = 0;
    std::int64_t frame = 0;
};

// The bundle's identity: its size and a hash of its first bytes (the first
// track's header and block table), so that a bundle that was moved keeps its
// place and another bundle put at the same path does not take it; "" when
// the bundle cannot be read.
std::string bundleIdentity(const std::string& path);
// The check line's value for text (16 hex digits): it tells a file cut short
// or damaged from a whole one, and is no defence against a forged one.
std::string checksumText(const std::string& text);
// The file that keeps the position for a bundle; "" when there is no home.
std::string positionFile(const std::string& identity);
// Writes text as the whole of the file at path (its folders made), through a
// temporary file renamed over it; false with the reason.
bool writeStateFile(const std::string& path, const std::string& text, std::string& error);
// Writes the position atomically (a whole new file renamed over the old);
// false with the reason.
bool savePosition(const std::string& identity, const SavedPosition& position, std::string& error);
// True with the position saved for the bundle. False with error empty when
// none was saved, or with the reason the file is not trusted: damaged,
// another bundle's, unreadable.
bool loadPosition(const std::string& identity, SavedPosition& position, std::string& error);
