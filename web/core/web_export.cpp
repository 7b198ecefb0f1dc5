// The page's export: tracks written as zelvor-export writes them (the same
// encoders, tags and ReplayGain figures, at its standard quality), into the
// module's file system, from which the worker takes each file for the zip.
// Built into the core that measures the loudness (the export's tags need the
// album's), not into the one that streams, which stays small.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle/catalogue.h"
#include "tools/common/loudness.h"
#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/playlist.h"
#include "tools/zelvor-export/tags.h"
#include "tools/zelvor-export/track_export.h"
#include "web/core/web_core.h"

namespace {

struct WebExport {
    std::unique_ptr<StreamReader> reader;
    std::vector<PlaylistEntry> playlist;
    std::string path; // of the file written last
    std::string text;
};

WebExport& exporting() {
    static WebExport instance;
    return instance;
}

} // namespace

extern "C" {

// Begins an export of the bundle open: the playlist starts empty.
EMSCRIPTEN_KEEPALIVE void webExportBegin() {
    WebExport& state = exporting();
    state.playlist.clear();
    if (!state.reader) {
        state.reader = std::make_unique<StreamReader>();
    }
}

// Writes visible track number as FLAC (flac set) or WAV into directory, as
// zelvor-export does with its default quality and ReplayGain, once every
// track's loudness is measured (webMeasure). Returns 1 with the file's path
// in webExportText, or 2 when it was written but the track is damaged
// (webExportText then holds zelvor-export's line saying how, and the path
// is in webExportPath), or 0 when nothing was written (webExportText says
// why).
EMSCRIPTEN_KEEPALIVE int webExportTrack(int number, int flac, const char* directory) {
    WebCore& web = webCore();
    WebExport& state = exporting();
    Loudness albumLoudness;
    if (knownLoudness(web, -1, albumLoudness) == nullptr) {
        state.text = "the loudness is not measured yet";
        return 0;
    }
    AlbumTags album;
    album.tracks = web.loudness;
    album.album = albumLoudness;
    const AudioFormat format = flac != 0 ? AudioFormat::Flac : AudioFormat::Wav;
    ExportResult result = exportTrack(*state.reader, web.bundle, number, directory, format,
                                      qualityScale(format).standard, album, false);
    state.path.clear();
    if (!result.written) {
        state.text = result.error;
        return 0;
    }
    const char* const title = rowForNumber(number).title;
    state.playlist.push_back(
        {number, exportFileName(number, title, format), AlbumArtist, title, result.frames});
    state.path = result.path;
    if (!result.damage.empty()) {
        state.text = damageMessage(number, result.damage);
        return 2;
    }
    state.text = result.path;
    return 1;
}

// What the last webExportTrack said.
EMSCRIPTEN_KEEPALIVE const char* webExportText() {
    return exporting().text.c_str();
}

// The path of the file the last webExportTrack wrote.
EMSCRIPTEN_KEEPALIVE const char* webExportPath() {
    return exporting().path.c_str();
}

// The playlist of the tracks written since webExportBegin, as zelvor-export
// writes it beside them.
EMSCRIPTEN_KEEPALIVE const char* webExportPlaylist() {
    WebExport& state = exporting();
    state.text = playlistText(state.playlist);
    return state.text.c_str();
}

// The playlist's file name.
EMSCRIPTEN_KEEPALIVE const char* webExportPlaylistName() {
    return PlaylistName;
}
}
