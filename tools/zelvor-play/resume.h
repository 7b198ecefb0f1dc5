#pragma once
// Where playing stopped, kept per bundle under $XDG_STATE_HOME/zelvor-play/
// (~/.local/state when it is not set), so that --resume goes on from there
// to the frame. The position is the bundle's, not its path's: it is kept
// under the bundle's identity (tools/common/bundle_identity.h), so that a
// bundle moved, or played from its folder or an image of its CD, keeps its
// place and another bundle put at the same path does not take it.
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

// The check line's value for text (16 hex digits): it tells a file cut short
// or damaged from a whole one, and is no defence against a forged one.
std::string checksumText(const std::string& text);
// The file that keeps the position for a bundle (identity as bundleIdentity
// gives it); "" when there is no home.
std::string positionFile(const std::string& identity);
// Writes text as the whole of the file at path (its folders made), through a
// temporary file renamed over it (writeFileCompletely); false with the
// reason.
bool writeStateFile(const std::string& path, const std::string& text, std::string& error);
// Writes the position atomically (a whole new file renamed over the old);
// false with the reason.
bool savePosition(const std::string& identity, const SavedPosition& position, std::string& error);
// True with the position saved for the bundle. False with error empty when
// none was saved, or with the reason the file is not trusted: damaged,
// another bundle's, unreadable.
bool loadPosition(const std::string& identity, SavedPosition& position, std::string& error);
