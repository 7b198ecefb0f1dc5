/*
 * Writes the chosen tracks of an open bundle as one FLAC album, with a cue sheet beside it, in two
 * passes over the audio. measureTracks decodes each track once to learn its length and builds the
 * list of starts, ending in a lead-out entry that holds the total frame count. makeCueSheet turns
 * that list into the CUESHEET block, and encodeTracks decodes every kept track again to feed
 * libFLAC, whose callbacks write into the descriptor held in OutputFd. exportSingleFile runs the
 * steps in order: measure, encode into a temporary file, add tags through writeTags, commit, then
 * write the text cue sheet from the same list without its lead-out.
 */
#include "tools/zelvor-export/single_file.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "platform/console_text.h"
#include "platform/file_commit.h"
#include "stream/stream_reader.h"
#include "tools/common/track_survey.h"
#include "tools/zelvor-export/formats.h"
#include "tools/zelvor-export/playlist.h"
#include "tools/zelvor-export/tag_fields.h"
#include "tools/zelvor-export/tag_writing.h"
#include "tools/zelvor-export/tags.h"
#include "tools/zelvor-export/track_export.h"

namespace {

// The file being written, for the encoder's callbacks.
int OutputFd = -1;
// Set by writeBytes to the errno of a failed write and reset to 0 by encodeTracks before each
// encode, so the final message can name the system error rather than only the encoder's state.
int OutputError = 0;

// libFLAC calls this for every piece of encoded output, headers included; a short write is fatal
// to the encoder, which then reports failure from process or finish.
FLAC__StreamEncoderWriteStatus writeBytes(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                          size_t count, uint32_t, uint32_t, void*) {
    if (writeFully(OutputFd, bytes, count) != count) {
        OutputError = errno;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// With seek and tell callbacks, libFLAC goes back when it finishes to rewrite STREAMINFO and fill
// in the seek table; without them those blocks would not be rewritten.
FLAC__StreamEncoderSeekStatus seekTo(const FLAC__StreamEncoder*, FLAC__uint64 offset, void*) {
    return lseek(OutputFd, static_cast<off_t>(offset), SEEK_SET) < 0
               ? FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR
               : FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

// Reports the current offset of OutputFd, which libFLAC asks for to locate the blocks it rewrites
// at the end.
FLAC__StreamEncoderTellStatus tellWhere(const FLAC__StreamEncoder*, FLAC__uint64* offset, void*) {
    const off_t where = lseek(OutputFd, 0, SEEK_CUR);
    if (where < 0) {
        return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    }
    *offset = static_cast<FLAC__uint64>(where);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// The tracks that open, with their lengths: each is decoded once ahead, so
// that the cue sheet, which the encoder writes first, holds exact starts.
std::vector<CueTrack> measureTracks(StreamReader& reader, const OpenBundle& bundle,
                                    const std::vector<std::int32_t>& numbers, int& status) {
    // One entry per kept track plus a final lead-out; start counts frames (samples per channel)
    // from the beginning of the file.
    std::vector<CueTrack> tracks;
    std::int64_t start = 0;
    for (const std::int32_t number : numbers) {
        // Opening positions the reader at the track's first sample; a track that cannot open is
        // named, sets status to 1 and is skipped, so later starts close up behind it.
        const RowOpening opening = openRow(reader, bundle, rowOfNumber(number));
        if (opening.state != RowState::Ready) {
            printError("track " + std::to_string(number) +
                       " not exported: " + openingProblem(opening));
            status = 1;
            continue;
        }
        std::int64_t samples = 0;
        std::int32_t count = SampleBatchSize;
        // A batch shorter than SampleBatchSize ends the track, and a track whose length is an
        // exact multiple ends with one more batch of zero; count counts interleaved samples, hence
        // the division by ExportChannels below.
        while (count == SampleBatchSize) {
            count = fillBatch(reader);
            samples += count;
        }
        if (samples == 0) {
            // Two cue points at one place would stop splitters.
            printError("warning: track " + std::to_string(number) +
                       " has no samples and is left out of " + singleFileName());
            // Skipped without touching status, so an empty track on its own does not make the
            // export fail.
            continue;
        }
        // Pushed before the damage check below, so a damaged track stays in the file at its
        // measured start; the next track starts where this one's frames end, e.g. a first track of
        // 441000 frames puts the second at 441000.
        tracks.push_back({number, rowForNumber(number).title, start});
        start += samples / ExportChannels;
        // Dropped entries shorten the track, damaged or cut blocks change
        // or end it: named as verify names them, as a per-track export does.
        if (opening.droppedEntries > 0 || reader.notedBlocks > 0) {
            // notedBlocks is left by the decode just finished; checkRow goes over the row again
            // only to build the message, and the track is kept.
            printError(
                damageMessage(number, rowProblems(checkRow(reader, bundle, rowOfNumber(number)))));
            status = 1;
        }
    }
    // The end of the last track, for the lead-out.
    tracks.push_back({-1, "", start});
    // The lead-out carries number -1 and no title; callers drop it before building the text cue
    // sheet and use its start as the total length.
    return tracks;
}

// Builds the CUESHEET block from measureTracks' list, whose last entry is the lead-out; returns
// nullptr, freeing what it made, when a libFLAC allocation fails, and otherwise the caller owns
// the block.
FLAC__StreamMetadata* makeCueSheet(const std::vector<CueTrack>& tracks) {
    FLAC__StreamMetadata* const sheet = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    if (sheet == nullptr) {
        return nullptr;
    }
    // Not CD audio (22050 Hz): starts need not fall on CD frames.
    sheet->data.cue_sheet.is_cd = false;
    // A lead-in has meaning only for CD audio, so it is 0 for a sheet with is_cd false.
    sheet->data.cue_sheet.lead_in = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto place = static_cast<std::uint32_t>(i);
        // Each track is inserted blank at position i and then filled in place through the tracks
        // array, so sheet entry i matches list entry i.
        if (!FLAC__metadata_object_cuesheet_insert_blank_track(sheet, place)) {
            FLAC__metadata_object_delete(sheet);
            return nullptr;
        }
        FLAC__StreamMetadata_CueSheet_Track& track = sheet->data.cue_sheet.tracks[i];
        // The offset is the track's start in samples from the beginning of the stream, which are
        // frames at SampleRate here; the lead-out's offset is the total length.
        track.offset = static_cast<FLAC__uint64>(tracks[i].start);
        const bool leadOut = i + 1 == tracks.size();
        // 255 is the lead-out of a sheet that is not CD audio; the tracks
        // count from one, as in the cue sheet beside the file.
        track.number = static_cast<FLAC__byte>(leadOut ? 255 : i + 1);
        track.type = 0;
        track.pre_emphasis = 0;
        if (!leadOut) {
            // Each audio track gets index 1 at offset 0, which is relative to the track's own
            // offset and so marks its start; the lead-out gets no index.
            if (!FLAC__metadata_object_cuesheet_track_insert_blank_index(sheet, place, 0)) {
                FLAC__metadata_object_delete(sheet);
                return nullptr;
            }
            track.indices[0].offset = 0;
            track.indices[0].number = 1;
        }
    }
    return sheet;
}

// Appends NAME=value to the comment block; with copy false, the block takes the entry's allocated
// string instead of copying it; false if either call fails.
bool addComment(FLAC__StreamMetadata* comments, const char* name, const std::string& value) {
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name,
                                                                          value.c_str()) &&
           FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, false);
}

// Encodes the tracks into fd; false with a message when it fails.
bool encodeTracks(StreamReader& reader, const OpenBundle& bundle,
                  const std::vector<CueTrack>& tracks, const CueAlbum& album, std::int32_t level,
                  bool progress, const std::string& name, int fd, std::string& error) {
    // The lead-out's start, i.e. the frame count of the whole file, used for the seek table,
    // STREAMINFO and the progress percentage.
    const auto total = static_cast<FLAC__uint64>(tracks.back().start);
    FLAC__StreamMetadata* const sheet = makeCueSheet(tracks);
    FLAC__StreamMetadata* const comments =
        FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__StreamMetadata* const seekPoints =
        FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    // Stays "out of memory" when an allocation above failed, since is_legal is then never called;
    // otherwise is_legal points it at its own reason when the sheet is not legal.
    const char* violation = "out of memory";
    bool ready = sheet != nullptr && comments != nullptr && seekPoints != nullptr &&
                 FLAC__metadata_object_cuesheet_is_legal(sheet, false, &violation);
    // The steps below still run with ready false, so that the single cleanup at the end frees
    // whatever was allocated.
    if (!ready) {
        error = std::string("cannot make the cue sheet: ") + violation;
    }
    // The cue sheet as a comment too: players that show the tracks of a
    // single file take their titles from it (the CUESHEET block has none).
    const std::string sheetText =
        cueSheetText(std::vector<CueTrack>(tracks.begin(), tracks.end() - 1), name, album);
    // A seek point every ten seconds, so that players jump to a track at once.
    ready =
        ready && addComment(comments, "TITLE", AlbumTitle) &&
        addComment(comments, "ALBUM", AlbumTitle) && addComment(comments, "GENRE", AlbumGenre) &&
        addComment(comments, "CUESHEET", sheetText) &&
        (total == 0 || (FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
                            seekPoints, 10 * SampleRate, total) &&
                        FLAC__metadata_object_seektable_template_sort(seekPoints, true)));
    FLAC__StreamEncoder* const encoder = FLAC__stream_encoder_new();
    // libFLAC writes these blocks after STREAMINFO in this order and only keeps the pointers, so
    // they are freed at the end, after the encoder is finished and deleted.
    std::array<FLAC__StreamMetadata*, 3> metadata{comments, seekPoints, sheet};
    if (ready && encoder != nullptr) {
        // These settings must come before init_stream.
        FLAC__stream_encoder_set_channels(encoder, ExportChannels);
        FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
        FLAC__stream_encoder_set_sample_rate(encoder, SampleRate);
        FLAC__stream_encoder_set_compression_level(encoder, static_cast<uint32_t>(level));
        // The estimate goes into STREAMINFO when it is first written; at finish, the seek callback
        // lets libFLAC put in the true count.
        FLAC__stream_encoder_set_total_samples_estimate(encoder, total);
        FLAC__stream_encoder_set_metadata(encoder, metadata.data(), metadata.size());
        // The callbacks get no client data (nullptr below), so the file and its error travel
        // through these file-scope variables.
        OutputFd = fd;
        OutputError = 0;
        ready = FLAC__stream_encoder_init_stream(encoder, writeBytes, seekTo, tellWhere, nullptr,
                                                 nullptr) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
        if (!ready) {
            error = std::string("cannot open the FLAC encoder: ") +
                    FLAC__stream_encoder_get_resolved_state_string(encoder);
        }
    } else if (ready) {
        error = "cannot open the FLAC encoder: out of memory";
        ready = false;
    }
    // libFLAC takes 32-bit samples, so each batch is widened from the reader's buffer into this
    // array before encoding.
    std::array<FLAC__int32, SampleBatchSize> wide{};
    std::int64_t written = 0;
    int shownPercent = -1;
    // Stops before the lead-out entry, and as soon as any step fails.
    for (std::size_t i = 0; ready && i + 1 < tracks.size(); ++i) {
        // Reopens the track at its first sample for the second decode; it already opened in
        // measureTracks, so the result is not checked again.
        openRow(reader, bundle, rowOfNumber(tracks[i].number));
        std::int32_t count = SampleBatchSize;
        while (ready && count == SampleBatchSize) {
            count = fillBatch(reader);
            std::copy_n(reader.SampleBuffer.begin(), count, wide.begin());
            // A zero batch ends the track without calling the encoder; the count passed is in
            // frames, not interleaved samples.
            ready = count == 0 ||
                    FLAC__stream_encoder_process_interleaved(
                        encoder, wide.data(), static_cast<uint32_t>(count / ExportChannels));
            written += count / ExportChannels;
            // Redraws only when the whole percentage changes, e.g. 12345 of 1000000 frames gives
            // 1, so the file draws at most 101 times; shownPercent starts at -1 so the first batch
            // always draws.
            if (progress && total > 0 &&
                static_cast<int>(written * 100 / static_cast<std::int64_t>(total)) !=
                    shownPercent) {
                shownPercent = static_cast<int>(written * 100 / static_cast<std::int64_t>(total));
                drawExportProgress(name, written, static_cast<std::int64_t>(total));
            }
        }
    }
    if (encoder != nullptr) {
        // Finish runs even after a failure, to release the encoder's state; on success, libFLAC
        // seeks back here to rewrite the header, so a false result fails the export.
        const bool finished = FLAC__stream_encoder_finish(encoder);
        if (ready && !finished) {
            ready = false;
        }
        // An earlier message is kept; otherwise a failed write names its errno, and any other
        // failure names the encoder's state.
        if (!ready && error.empty()) {
            error = OutputError != 0 ? std::string("cannot write: ") + std::strerror(OutputError)
                                     : std::string("the FLAC encoder failed: ") +
                                           FLAC__stream_encoder_get_resolved_state_string(encoder);
        }
        FLAC__stream_encoder_delete(encoder);
    }
    // Erased only when something was drawn.
    if (progress && shownPercent >= 0) {
        eraseExportProgress(name);
    }
    // Any of the three may be null if its allocation failed.
    for (FLAC__StreamMetadata* const block : metadata) {
        if (block != nullptr) {
            FLAC__metadata_object_delete(block);
        }
    }
    return ready;
}

} // namespace

std::string singleFileName() {
    return std::string(AlbumTitle) + ".flac";
}

std::string cueSheetName() {
    return std::string(AlbumTitle) + ".cue";
}

std::string cueTime(std::int64_t frame) {
    // 22050 / 75 = 294 frames to a CD frame.
    constexpr std::int64_t PerCdFrame = SampleRate / 75;
    // Rounds to the nearest 294-frame CD frame, then prints minutes, seconds and CD frames:
    // 1433250 frames (65 s) gives 4875 CD frames, "01:05:00", and 441 frames rounds up to 2,
    // "00:00:02".
    const std::int64_t cdFrames = (frame + PerCdFrame / 2) / PerCdFrame;
    char text[32];
    std::snprintf(
        text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(cdFrames / 75 / 60),
        static_cast<long long>(cdFrames / 75 % 60), static_cast<long long>(cdFrames % 75));
    return text;
}

// Reads the fields as albumFileFields builds them, so a user's value wins; ARTIST there always has
// a default, while ALBUM and GENRE fall back to the constants here and DATE to nothing. A field
// the user set empty, e.g. --tag GENRE=, comes back empty and is left out of the sheet.
CueAlbum cueAlbumOf(const AlbumTags& album) {
    const TagFields fields = albumFileFields(album);
    const auto value = [&](const char* key, const char* otherwise) {
        const std::string* const found = fieldValue(fields, key);
        return found != nullptr ? *found : std::string(otherwise);
    };
    return {value("ALBUM", AlbumTitle), value("ARTIST", ""), value("GENRE", AlbumGenre),
            value("DATE", "")};
}

std::string cueSheetText(const std::vector<CueTrack>& tracks, const std::string& flacName,
                         const CueAlbum& album) {
    // A cue sheet has no escapes: a double quote in a title becomes a single
    // one, and a line break a space.
    const auto quoted = [](std::string text) {
        std::replace(text.begin(), text.end(), '"', '\'');
        std::replace(text.begin(), text.end(), '\n', ' ');
        std::replace(text.begin(), text.end(), '\r', ' ');
        return "\"" + text + "\"";
    };
    // Album lines come first, each only when non-empty; the FILE line is always written.
    std::string text;
    if (!album.genre.empty()) {
        text += "REM GENRE " + quoted(album.genre) + "\n";
    }
    if (!album.date.empty()) {
        text += "REM DATE " + quoted(album.date) + "\n";
    }
    if (!album.performer.empty()) {
        text += "PERFORMER " + quoted(album.performer) + "\n";
    }
    if (!album.title.empty()) {
        text += "TITLE " + quoted(album.title) + "\n";
    }
    text += "FILE " + quoted(flacName) + " WAVE\n";
    // Tracks are numbered by position, not by player number, so the third entry is TRACK 03
    // whichever track it is.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        text += std::string("  TRACK ") + number + " AUDIO\n";
        text += "    TITLE " + quoted(tracks[i].title) + "\n";
        text += "    INDEX 01 " + cueTime(tracks[i].start) + "\n";
    }
    return text;
}

int exportSingleFile(StreamReader& reader, const OpenBundle& bundle,
                     std::vector<std::int32_t> numbers, const std::string& directory,
                     std::int32_t level, const AlbumTags& album, bool progress) {
    // The album's order, whatever order the numbers came in.
    std::sort(numbers.begin(), numbers.end());
    int status = 0;
    // status becomes 1 here when a track is left out or damaged; a write failure below returns 1
    // directly.
    std::vector<CueTrack> tracks = measureTracks(reader, bundle, numbers, status);
    // Only the lead-out is left, so no track opened with samples; nothing has been created yet.
    if (tracks.size() == 1) {
        printError("no track to write into " + singleFileName());
        return 1;
    }
    const std::string name = singleFileName();
    const std::string path = pathIn(directory, name);
    std::string temporary;
    // The FLAC is built under a temporary name in the same directory and takes its real name only
    // when complete; fd stays open for writeTags and the commit.
    const int fd = createTemporaryFile(directory, name, temporary);
    if (fd < 0) {
        printError("cannot create a file in " + directory + ": " + std::strerror(errno));
        return 1;
    }
    std::string error;
    const CueAlbum cueAlbum = cueAlbumOf(album);
    // writeTags reads the finished FLAC back and adds albumFileFields' fields and the cover to the
    // comments encodeTracks wrote; a user field of the same name, such as TITLE, replaces the
    // encoder's value.
    bool complete =
        encodeTracks(reader, bundle, tracks, cueAlbum, level, progress, name, fd, error) &&
        writeTags(fd, AudioFormat::Flac, albumFileFields(album), album.cover, error);
    // Exactly one of commit or abandon is called for the temporary file.
    if (complete) {
        complete = commitTemporary(fd, temporary, path, error);
    } else {
        abandonTemporary(fd, temporary);
    }
    if (!complete) {
        printError(name + " not written: " + error);
        return 1;
    }
    printText(stdout, "%s\n", path.c_str());
    flushOutput();
    // Drops the lead-out, so the text sheet lists only real tracks.
    tracks.pop_back();
    // Written only after the FLAC is in place; the sheet names the FLAC by its file name alone,
    // since both sit in the same directory.
    if (!writeTextFile(directory, cueSheetName(), cueSheetText(tracks, name, cueAlbum), error)) {
        printError(cueSheetName() + " not written: " + error);
        return 1;
    }
    printText(stdout, "%s\n", pathIn(directory, cueSheetName()).c_str());
    flushOutput();
    return status;
}
