/*
 * Builds an extended M3U playlist from track entries and writes it, or any other text, through
 * writeFileCompletely under the given directory.
 */
#include "tools/zelvor-export/playlist.h"

#include <algorithm>

#include "platform/file_commit.h"
#include "tools/zelvor-export/formats.h"

std::string playlistText(std::vector<PlaylistEntry> entries) {
    // Sorts the by-value copy, so the caller's vector is left alone; stable, so entries sharing a
    // number keep the order given.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const PlaylistEntry& a, const PlaylistEntry& b) { return a.number < b.number; });
    std::string text = "#EXTM3U\n";
    for (const PlaylistEntry& entry : entries) {
        // Whole seconds, rounded: what players show and most expect.
        const std::int64_t seconds = (entry.frames + SampleRate / 2) / SampleRate;
        // "Artist - Title", the form players split the line into.
        const std::string shown =
            entry.artist.empty() ? entry.title : entry.artist + " - " + entry.title;
        text += "#EXTINF:" + std::to_string(seconds) + "," + shown + "\n";
        text += entry.fileName + "\n";
    }
    return text;
}

bool writePlaylist(const std::string& directory, const std::vector<PlaylistEntry>& entries,
                   std::string& error) {
    return writeTextFile(directory, PlaylistName, playlistText(entries), error);
}

bool writeTextFile(const std::string& directory, const std::string& name, const std::string& text,
                   std::string& error) {
    return writeFileCompletely(pathIn(directory, name), text, 0666, error);
}
