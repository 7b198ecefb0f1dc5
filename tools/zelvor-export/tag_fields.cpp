/*
 * Builds the ordered list of tag fields, as key and value pairs, for per-track files and for the
 * one-file album. Defaults come first, then loudness gains when measured, then the user's --tag
 * fields through setField, which replaces a key in place or appends it. A user field with an empty
 * value stays in the list, and the tag writers read it as removal of that key. Last, the totals
 * are shaped for the format: folded into the number for ID3, or mirrored under a second name for
 * Vorbis comments.
 */
#include "tools/zelvor-export/tag_fields.h"

#include <algorithm>

#include "tools/common/loudness.h"
#include "tools/zelvor-export/gain_text.h"

namespace {

// Replaces field's value, or appends it.
void setField(TagFields& fields, const std::string& key, const std::string& value) {
    // Only the first field with the key is changed, and the list keeps its order, so a replaced
    // default stays in its place.
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const TagField& field) { return field.first == key; });
    if (found != fields.end()) {
        found->second = value;
    } else {
        fields.emplace_back(key, value);
    }
}

void eraseField(TagFields& fields, const std::string& key) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const TagField& field) { return field.first == key; }),
                 fields.end());
}

// ID3: "6" and total "62" become "6/62"; an empty number stays empty.
void foldTotal(TagFields& fields, const std::string& number, const std::string& total) {
    // Folding needs both values non-empty, so a user's TRACKTOTAL= leaves TRACKNUMBER "6" as it
    // is; the total field is erased in every case.
    const std::string* const count = fieldValue(fields, total);
    const std::string* const value = fieldValue(fields, number);
    if (count != nullptr && !count->empty() && value != nullptr && !value->empty()) {
        setField(fields, number, *value + "/" + *count);
    }
    eraseField(fields, total);
}

// Vorbis comments: the total under its second common name too (Picard
// writes both), unless the user set that name.
void mirrorTotal(TagFields& fields, const AlbumTags& album, const std::string& total,
                 const std::string& mirror) {
    if (fieldValue(album.userFields, mirror) != nullptr) {
        return;
    }
    const std::string* const count = fieldValue(fields, total);
    // With no total field, the mirror is set empty, which the writers read as removal of that key.
    setField(fields, mirror, count != nullptr ? *count : "");
}

} // namespace

const std::string* fieldValue(const TagFields& fields, const std::string& key) {
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const TagField& field) { return field.first == key; });
    return found != fields.end() ? &found->second : nullptr;
}

TagFields albumFileFields(const AlbumTags& album) {
    TagFields fields{{"ARTIST", AlbumArtist},
                     {"ALBUMARTIST", AlbumArtist},
                     {"DISCNUMBER", "1"},
                     {"DISCTOTAL", "1"}};
    // The file is the whole album, so the album's gain and peak also serve as its track gain; an
    // album not measured gets no gain fields.
    if (album.replayGain && album.album.measured) {
        const std::string gain = gainText(gainTo(ReplayGainReference, album.album));
        const std::string peak = peakText(album.album.truePeak);
        fields.emplace_back("REPLAYGAIN_TRACK_GAIN", gain);
        fields.emplace_back("REPLAYGAIN_TRACK_PEAK", peak);
        fields.emplace_back("REPLAYGAIN_ALBUM_GAIN", gain);
        fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", peak);
    }
    for (const auto& [key, value] : album.userFields) {
        setField(fields, key, value);
    }
    return fields;
}

TagFields trackFields(AudioFormat format, std::int32_t number, std::int32_t total,
                      const char* title, const AlbumTags& album) {
    TagFields fields{{"TITLE", title},
                     {"ARTIST", AlbumArtist},
                     {"ALBUMARTIST", AlbumArtist},
                     {"ALBUM", AlbumTitle},
                     {"GENRE", AlbumGenre},
                     {"TRACKNUMBER", std::to_string(number + 1)},
                     {"TRACKTOTAL", std::to_string(total)},
                     {"DISCNUMBER", "1"},
                     {"DISCTOTAL", "1"}};
    // number is zero-based: it indexes album.tracks, and TRACKNUMBER shows it plus one, e.g.
    // number 5 of total 62 gives "6" and "62"; a number past the measured tracks gets no track
    // gain.
    const auto at = static_cast<std::size_t>(number);
    const Loudness none;
    const Loudness& track = album.replayGain && at < album.tracks.size() ? album.tracks[at] : none;
    // none is unmeasured, so with replayGain off neither gain block below adds fields.
    const Loudness& whole = album.replayGain ? album.album : none;
    const bool opus = format == AudioFormat::Opus;
    // Silence has no gain.
    if (track.measured) {
        if (opus) {
            fields.emplace_back("R128_TRACK_GAIN", r128GainText(gainTo(R128Reference, track)));
        } else {
            fields.emplace_back("REPLAYGAIN_TRACK_GAIN",
                                gainText(gainTo(ReplayGainReference, track)));
            fields.emplace_back("REPLAYGAIN_TRACK_PEAK", peakText(track.truePeak));
        }
    }
    if (whole.measured) {
        if (opus) {
            fields.emplace_back("R128_ALBUM_GAIN", r128GainText(gainTo(R128Reference, whole)));
        } else {
            fields.emplace_back("REPLAYGAIN_ALBUM_GAIN",
                                gainText(gainTo(ReplayGainReference, whole)));
            fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", peakText(whole.truePeak));
        }
    }
    // User fields come after the gains, so --tag REPLAYGAIN_TRACK_GAIN= removes a computed gain
    // and any other value replaces it.
    for (const auto& [key, value] : album.userFields) {
        setField(fields, key, value);
    }
    // Runs after the user's fields, so a user-set TRACKTOTAL is folded too, and a user's
    // TOTALTRACKS or TOTALDISCS is dropped for ID3.
    if (format == AudioFormat::Mp3 || format == AudioFormat::Wav) {
        foldTotal(fields, "TRACKNUMBER", "TRACKTOTAL");
        foldTotal(fields, "DISCNUMBER", "DISCTOTAL");
        eraseField(fields, "TOTALTRACKS");
        eraseField(fields, "TOTALDISCS");
    } else {
        mirrorTotal(fields, album, "TRACKTOTAL", "TOTALTRACKS");
        mirrorTotal(fields, album, "DISCTOTAL", "TOTALDISCS");
    }
    return fields;
}

std::string trackNumberTag(AudioFormat format, std::int32_t number, std::int32_t total) {
    std::string text = std::to_string(number + 1);
    if (format == AudioFormat::Mp3) {
        // Appended piece by piece: GCC 12 at -O3 takes "/" + std::string
        // for an overlapping copy (a false -Wrestrict).
        text += '/';
        text += std::to_string(total);
    }
    return text;
}
