/*
 * Helpers shared by the export tests, which build bundles, run zelvor-export and read back what it
 * writes. trackBytes turns hand-made blocks into a track's bytes, and encodedPiece takes them from
 * the encoder for a synthesised piece. writeRows puts such tracks into a fresh bundle at the given
 * rows. readAudio reads an exported file back as 16-bit samples through libsndfile. If encoding or
 * writing fails, the helpers throw std::runtime_error carrying the encoder's or writer's error
 * text, so a broken fixture stops the test instead of feeding it wrong bytes.
 */
#include "tests/export/export_support.h"

#include <algorithm>
#include <filesystem>
#include <sndfile.h>
#include <stdexcept>

#include "encoder/bundle_write.h"
#include "encoder/synth.h"
#include "encoder/track_encode.h"

Bytes trackBytes(const std::vector<TestBlock>& blocks) {
    Bytes bytes;
    // The track is laid out from offset 0 of an empty buffer, so the result holds only that
    // track's bytes and writeRows can place them at any row.
    placeTrack(bytes, 0, blocks);
    return bytes;
}

Bytes encodedPiece(std::uint32_t seed, double seconds) {
    EncodedTrack track{};
    std::string error;
    if (!encodeTrack(synthesisePiece(seed, seconds, false), HeaderLeadIn, track, error)) {
        throw std::runtime_error(error);
    }
    return track.bytes;
}

void writeRows(const std::string& path, const std::vector<std::pair<std::int32_t, Bytes>>& rows) {
    std::vector<TrackUpdate> updates;
    for (const auto& [row, bytes] : rows) {
        updates.push_back({row, bytes});
    }
    std::string error;
    if (!writeBundle(path, updates, BundleMode::Fresh, error)) {
        throw std::runtime_error(error);
    }
}

AudioFile readAudio(const std::string& path) {
    AudioFile audio;
    SF_INFO info{};
    // If the file cannot be opened, the result keeps opened false and zero rate, channels and
    // format, and the tests check opened before using it.
    SNDFILE* const file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        return audio;
    }
    audio.opened = true;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.format = info.format;
    // Read to the end rather than trust the frame count: FLAC stores 0 for
    // "unknown", which an empty file has.
    Samples chunk(8192);
    // Reads as many samples as libsndfile returns, in chunks of 8192, until a read returns 0. Only
    // the first got samples of each chunk are appended, so a short final read adds no stale
    // values.
    for (sf_count_t got; (got = sf_read_short(file, chunk.data(), 8192)) > 0;) {
        audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got);
    }
    sf_close(file);
    return audio;
}

ProgramRun runExporter(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
    return runProgram(ZELVOR_EXPORT, arguments, {environment, 60});
}

std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no set order, so the names are sorted to let tests compare whole
    // lists.
    std::sort(names.begin(), names.end());
    return names;
}
