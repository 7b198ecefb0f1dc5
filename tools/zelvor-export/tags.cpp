/*
 * Builds the tags of exported tracks and writes them into the files. It checks --tag options and a
 * cover file, reading the cover's size and depth from its PNG or JPEG header, and measures every
 * track's loudness for the gain fields. trackFields and albumFileFields assemble one ordered field
 * list per format, with user fields replacing the defaults of the same name. setFileTags must run
 * on the open encoder before the first sample. writeTags runs only after the encoder has closed:
 * it reads the whole file into memory, edits it there through TagLib, and writes it back.
 */
#include "tools/zelvor-export/tags.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "bundle/catalogue.h"
#include "tools/common/tool_io.h"
#include "tools/common/track_survey.h"

namespace {

// A FLAC metadata block's length field has 24 bits; the picture's own
// fields take a few dozen bytes of it.
constexpr std::size_t LargestCover = (1u << 24) - 1024;

// Lead bytes 0xC0 and 0xC1 fall to the last branch and are refused, since they could only begin
// overlong two-byte forms.
bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t code = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0x80) {
            return false;
        }
        // A sequence cut off by the end of the text is refused rather than read past the string.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        const bool shortest = length < 3 || (length == 3 && code >= 0x800) ||
                              (length == 4 && code >= 0x10000 && code <= 0x10FFFF);
        if (!shortest || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Joins count bytes, most significant first: 00 00 01 E0 gives 480. The caller keeps at + count
// within the vector.
std::uint32_t bigEndian(const std::vector<char>& bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The size and depth a picture block states: from a PNG's IHDR, or a JPEG's
// frame header (SOF0 to SOF15, which are not DHT, JPG or DAC). False when
// the bytes are neither.
bool readPictureHeader(Cover& cover) {
    const std::vector<char>& bytes = cover.bytes;
    static constexpr unsigned char PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A PNG has an 8-byte signature, then the IHDR chunk's length and name, then width at 16,
    // height at 20, bit depth at 24 and colour type at 25. The 13 bytes of IHDR data end at byte
    // 29.
    if (bytes.size() >= 29 && std::memcmp(bytes.data(), PngSignature, 8) == 0 &&
        std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        cover.mimeType = "image/png";
        cover.width = static_cast<std::int32_t>(bigEndian(bytes, 16, 4));
        cover.height = static_cast<std::int32_t>(bigEndian(bytes, 20, 4));
        const auto bitDepth = static_cast<std::int32_t>(bigEndian(bytes, 24, 1));
        const std::uint32_t colour = bigEndian(bytes, 25, 1);
        // Grey, (none), RGB, palette, grey and alpha, (none), RGBA.
        static constexpr std::int32_t Channels[] = {1, 0, 3, 1, 2, 0, 4};
        // An 8-bit RGBA picture, colour type 6, gives 8 * 4 = 32 bits. An unknown colour type
        // leaves the depth at 0, and the picture is still taken.
        cover.depth = colour < 7 ? bitDepth * Channels[colour] : 0;
        return cover.width > 0 && cover.height > 0;
    }
    // JPEG data starts with FF D8 (start of image) followed by the FF of the first segment.
    if (bytes.size() < 4 || bigEndian(bytes, 0, 3) != 0xFFD8FF) {
        return false;
    }
    // Segments start right after the two-byte start marker. Each one is FF, a marker byte, and a
    // two-byte length that counts itself.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) {
            return false;
        }
        const std::uint32_t marker = bigEndian(bytes, at + 1, 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const std::uint32_t length = bigEndian(bytes, at + 2, 2);
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // A frame header gives precision at +4, height at +5, width at +7 and the component count
        // at +9. Eight bits times three components makes a depth of 24.
        if (frame && at + 10 <= bytes.size()) {
            cover.mimeType = "image/jpeg";
            cover.height = static_cast<std::int32_t>(bigEndian(bytes, at + 5, 2));
            cover.width = static_cast<std::int32_t>(bigEndian(bytes, at + 7, 2));
            cover.depth = static_cast<std::int32_t>(bigEndian(bytes, at + 4, 1) *
                                                    bigEndian(bytes, at + 9, 1));
            return cover.width > 0;
        }
        // A length below 2 cannot cover its own two bytes, so the walk stops instead of landing
        // inside the segment.
        if (marker == 0xD9 || marker == 0xDA || length < 2) { // end, or the scan before a frame
            return false;
        }
        // The length leaves out the FF and marker bytes, so the next segment starts at at + 2 +
        // length.
        at += 2 + length;
    }
    return false;
}

// Fills bytes with the file's whole content from offset 0 and grows the offset by what each read
// returns. A read of 0 before size bytes arrive means the file got shorter while it was being
// read.
bool readWhole(int fd, TagLib::ByteVector& bytes, std::string& error) {
    const std::int64_t size = fileSize(fd);
    if (size < 0) {
        error = std::string("cannot read back for tagging: ") + std::strerror(errno);
        return false;
    }
    bytes.resize(static_cast<unsigned int>(size));
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t got =
            readAt(fd, bytes.data() + done, static_cast<std::size_t>(size - done), done);
        if (got <= 0) {
            error = std::string("cannot read back for tagging: ") +
                    (got < 0 ? std::strerror(errno) : "file shrank");
            return false;
        }
        done += got;
    }
    return true;
}

// Writes bytes over the file from offset 0 and retries a write interrupted by a signal. A write of
// 0 bytes is reported as ENOSPC.
bool writeWhole(int fd, const TagLib::ByteVector& bytes, std::string& error) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t put =
            writeAt(fd, bytes.data() + done, static_cast<std::size_t>(size - done), done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            error = std::string("cannot write tags: ") + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += put;
    }
    // The tagged file can be shorter than the one read, and truncating to size drops the old bytes
    // that would otherwise remain past its new end.
    if (!resizeFile(fd, size)) {
        error = std::string("cannot write tags: ") + std::strerror(errno);
        return false;
    }
    return true;
}

TagLib::String utf8(const std::string& text) {
    return {text, TagLib::String::UTF8};
}

// Replaces field's value, or appends it.
void setField(TagFields& fields, const std::string& key, const std::string& value) {
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const TagField& field) { return field.first == key; });
    if (found != fields.end()) {
        found->second = value;
    } else {
        fields.emplace_back(key, value);
    }
}

// Returns a pointer into fields, valid until the vector next changes, or nullptr when the key is
// absent.
const std::string* fieldValue(const TagFields& fields, const std::string& key) {
    const auto found = std::find_if(fields.begin(), fields.end(),
                                    [&](const TagField& field) { return field.first == key; });
    return found != fields.end() ? &found->second : nullptr;
}

// Removes every field with the key, not just the first.
void eraseField(TagFields& fields, const std::string& key) {
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [&](const TagField& field) { return field.first == key; }),
                 fields.end());
}

// ID3: "6" and total "62" become "6/62"; an empty number stays empty.
void foldTotal(TagFields& fields, const std::string& number, const std::string& total) {
    const std::string* const count = fieldValue(fields, total);
    const std::string* const value = fieldValue(fields, number);
    // When either value is missing or empty, the number stays as it is and the total is only
    // dropped.
    if (count != nullptr && !count->empty() && value != nullptr && !value->empty()) {
        setField(fields, number, *value + "/" + *count);
    }
    // ID3 keeps the total inside the number, so a separate total field is never left behind.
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
    // When there is no total, the mirror gets an empty value, and tagXiph then removes that name
    // from the file.
    setField(fields, mirror, count != nullptr ? *count : "");
}

// Returns a new picture that the caller hands to addPicture, which becomes its owner.
TagLib::FLAC::Picture* flacPicture(const Cover& cover) {
    auto* const picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(cover.mimeType);
    picture->setWidth(cover.width);
    picture->setHeight(cover.height);
    picture->setColorDepth(cover.depth);
    picture->setData(
        TagLib::ByteVector(cover.bytes.data(), static_cast<unsigned int>(cover.bytes.size())));
    return picture;
}

void tagXiph(TagLib::Ogg::XiphComment* comment, const TagFields& fields, const Cover& cover) {
    for (const auto& [key, value] : fields) {
        if (value.empty()) {
            // An empty value removes every comment under the key.
            comment->removeFields(key);
        } else {
            // With replace set, addField drops the key's earlier values, so a value already in the
            // file is replaced rather than repeated.
            comment->addField(key, utf8(value), true);
        }
    }
    if (!cover.mimeType.empty()) {
        // Pictures already in the file are cleared first, so the file ends with a single front
        // cover.
        comment->removeAllPictures();
        comment->addPicture(flacPicture(cover));
    }
}

// False with the fields that ID3 cannot hold.
bool tagId3(TagLib::ID3v2::Tag* tag, const TagFields& fields, const Cover& cover,
            std::string& error) {
    // Starts from the tag's current properties, so frames the fields do not name are kept.
    TagLib::PropertyMap properties = tag->properties();
    for (const auto& [key, value] : fields) {
        if (value.empty()) {
            properties.erase(key);
        } else {
            properties.replace(key, TagLib::StringList(utf8(value)));
        }
    }
    // setProperties returns the properties it could not map to ID3 frames, and each of them fails
    // the whole write.
    const TagLib::PropertyMap refused = tag->setProperties(properties);
    if (!refused.isEmpty()) {
        error = "ID3 cannot hold the fields " + refused.toString().to8Bit(true);
        return false;
    }
    if (!cover.mimeType.empty()) {
        // Existing APIC frames are removed so only the new front cover remains.
        tag->removeFrames("APIC");
        auto* const frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setMimeType(cover.mimeType);
        frame->setPicture(
            TagLib::ByteVector(cover.bytes.data(), static_cast<unsigned int>(cover.bytes.size())));
        tag->addFrame(frame);
    }
    return true;
}

// RIFF INFO holds only the basic fields; the rest are in the ID3 chunk.
void tagInfo(TagLib::RIFF::Info::Tag* tag, const TagFields& fields) {
    // A missing field becomes an empty TagLib string.
    const auto text = [&](const char* key) {
        const std::string* const value = fieldValue(fields, key);
        return value != nullptr ? utf8(*value) : TagLib::String();
    };
    tag->setTitle(text("TITLE"));
    tag->setArtist(text("ARTIST"));
    tag->setAlbum(text("ALBUM"));
    tag->setGenre(text("GENRE"));
    tag->setComment(text("COMMENT"));
    // "6/62" is track 6; INFO keeps the number alone.
    tag->setTrack(static_cast<unsigned>(std::max(0, text("TRACKNUMBER").toInt())));
    // A value that does not parse as a number, or a negative one, is written as 0.
    tag->setYear(static_cast<unsigned>(std::max(0, text("DATE").toInt())));
}

} // namespace

bool parseTagOption(const std::string& text, TagField& field, std::string& error) {
    const std::size_t equals = text.find('=');
    // Both a missing '=' and an empty name like "=x" are refused. The value after the first '='
    // may be empty, and an empty value removes the field.
    if (equals == std::string::npos || equals == 0) {
        error = "--tag takes KEY=VALUE, not '" + text + "'";
        return false;
    }
    std::string key = text.substr(0, equals);
    for (char& c : key) {
        // Allows bytes 0x20 to 0x7D in a name. The name ends at the first '=', so it never
        // contains one.
        if (c < 0x20 || c > 0x7D) {
            error = "a tag name is printable ASCII, not '" + key + "'";
            return false;
        }
        // Upper-casing lets "title=X" replace the default TITLE, because setField compares keys
        // exactly.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    field = {key, text.substr(equals + 1)};
    if (!validUtf8(field.second)) {
        error = "the value of " + key + " is not UTF-8";
        return false;
    }
    return true;
}

bool readCover(const std::string& path, Cover& cover, std::string& error) {
    // Cleared first so a failure leaves no bytes behind. An empty mimeType is how the writers know
    // there is no cover.
    cover = {};
    bool notRegular = false;
    const int fd = openRegularFile(path, notRegular);
    if (fd < 0) {
        error = "cannot read the cover " + path + ": " +
                (notRegular ? std::string("not a file") : std::strerror(errno));
        return false;
    }
    char chunk[65536];
    ssize_t got = 0;
    // Reads until end of file and retries reads interrupted by a signal.
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read the cover " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        cover.bytes.insert(cover.bytes.end(), chunk, chunk + got);
        // Checked after each 64 KiB chunk, so an oversized file is given up on after one chunk
        // past the limit.
        if (cover.bytes.size() > LargestCover) {
            error = "the cover " + path + " is larger than the 16 MiB a FLAC picture can hold";
            close(fd);
            return false;
        }
    }
    close(fd);
    if (!readPictureHeader(cover)) {
        // Cleared again so bytes that are not a picture never reach a writer.
        cover = {};
        error = "the cover " + path + " is not a JPEG or PNG picture";
        return false;
    }
    return true;
}

void measureAlbum(StreamReader& reader, const OpenBundle& bundle, AlbumTags& album,
                  std::int32_t rate, bool progress) {
    // One meter and one Loudness per visible track, indexed by the visible number that rowOfNumber
    // maps to a catalogue row.
    const std::int32_t count = visibleCount();
    std::vector<LoudnessMeter> meters(static_cast<std::size_t>(count));
    album.tracks.assign(static_cast<std::size_t>(count), Loudness{});
    for (std::int32_t number = 0; number < count; ++number) {
        if (progress) {
            std::fprintf(stderr, "\rMeasuring loudness %d/%d", number + 1, count);
        }
        const auto at = static_cast<std::size_t>(number);
        album.tracks[at] = measureRow(reader, bundle, rowOfNumber(number), rate, meters[at]);
    }
    if (progress) {
        // Blanks 32 columns and returns the cursor so the next output starts on a clean line.
        std::fprintf(stderr, "\r%*s\r", 32, "");
    }
    // The album figure is taken from all the meters before they are stopped.
    album.album = albumLoudness(meters);
    for (LoudnessMeter& meter : meters) {
        stopMeter(meter);
    }
}

// -6.5 gives "-6.50 dB". A gain of -0.004 rounds to "-0.00 dB", which the next line turns into
// "0.00 dB".
std::string gainText(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", gain);
    // Not "-0.00 dB".
    return std::string(text) == "-0.00 dB" ? "0.00 dB" : text;
}

// Six decimals, for example 0.987654 for a peak just under full scale.
std::string peakText(double peak) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", peak);
    return text;
}

// R128 gains are in 1/256 dB steps held in 16 bits: -5.5 dB gives -1408, and anything past the
// 16-bit range is clamped to its ends.
std::string r128GainText(double gain) {
    const double steps = std::clamp(std::round(gain * 256.0), -32768.0, 32767.0);
    return std::to_string(static_cast<std::int32_t>(steps));
}

// The file holds the whole album as one track, so the album's gain and peak also fill the track
// fields.
TagFields albumFileFields(const AlbumTags& album) {
    TagFields fields{{"ARTIST", AlbumArtist},
                     {"ALBUMARTIST", AlbumArtist},
                     {"DISCNUMBER", "1"},
                     {"DISCTOTAL", "1"}};
    if (album.replayGain && album.album.measured) {
        const std::string gain = gainText(gainTo(ReplayGainReference, album.album));
        const std::string peak = peakText(album.album.peak);
        fields.emplace_back("REPLAYGAIN_TRACK_GAIN", gain);
        fields.emplace_back("REPLAYGAIN_TRACK_PEAK", peak);
        fields.emplace_back("REPLAYGAIN_ALBUM_GAIN", gain);
        fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", peak);
    }
    // User fields come last, so they replace the defaults of the same name or are added after
    // them.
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
    const auto at = static_cast<std::size_t>(number);
    const Loudness none;
    // A track's gain is used only when ReplayGain is on and the track was measured. Otherwise the
    // unmeasured none adds no field.
    const Loudness& track = album.replayGain && at < album.tracks.size() ? album.tracks[at] : none;
    const Loudness& whole = album.replayGain ? album.album : none;
    const bool opus = format == AudioFormat::Opus;
    // Silence has no gain.
    if (track.measured) {
        if (opus) {
            fields.emplace_back("R128_TRACK_GAIN", r128GainText(gainTo(R128Reference, track)));
        } else {
            fields.emplace_back("REPLAYGAIN_TRACK_GAIN",
                                gainText(gainTo(ReplayGainReference, track)));
            fields.emplace_back("REPLAYGAIN_TRACK_PEAK", peakText(track.peak));
        }
    }
    if (whole.measured) {
        if (opus) {
            fields.emplace_back("R128_ALBUM_GAIN", r128GainText(gainTo(R128Reference, whole)));
        } else {
            fields.emplace_back("REPLAYGAIN_ALBUM_GAIN",
                                gainText(gainTo(ReplayGainReference, whole)));
            fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", peakText(whole.peak));
        }
    }
    for (const auto& [key, value] : album.userFields) {
        setField(fields, key, value);
    }
    // For MP3 and WAV the totals fold into "6/62" and the Vorbis-only total names are dropped,
    // even when the user set them. Other formats get both total names.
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
    // number counts from 0: number 5 with total 62 gives "6/62" for MP3 and "6" otherwise.
    std::string text = std::to_string(number + 1);
    if (format == AudioFormat::Mp3) {
        // Appended piece by piece: GCC 12 at -O3 takes "/" + std::string
        // for an overlapping copy (a false -Wrestrict).
        text += '/';
        text += std::to_string(total);
    }
    return text;
}

bool setFileTags(SNDFILE* file, AudioFormat format, std::int32_t number, std::int32_t total,
                 const char* title, std::string& error) {
    // Kept in a named string so the c_str() stored in the table stays valid through the loop.
    const std::string trackNumber = trackNumberTag(format, number, total);
    const struct {
        int type;
        const char* text;
    } strings[] = {{SF_STR_TITLE, title},
                   {SF_STR_ALBUM, AlbumTitle},
                   {SF_STR_TRACKNUMBER, trackNumber.c_str()},
                   {SF_STR_GENRE, AlbumGenre}};
    for (const auto& string : strings) {
        // sf_set_string returns nonzero when the format or the file's state refuses the string.
        // The error then carries libsndfile's reason.
        if (sf_set_string(file, string.type, string.text) != 0) {
            error = std::string("cannot set tags: ") + sf_strerror(file);
            return false;
        }
    }
    return true;
}

bool writeTags(int fd, AudioFormat format, const TagFields& fields, const Cover& cover,
               std::string& error) {
    TagLib::ByteVector bytes;
    if (!readWhole(fd, bytes, error)) {
        return false;
    }
    // TagLib reads and edits the in-memory copy. The file behind fd is untouched until writeWhole.
    TagLib::ByteVectorStream stream(bytes);
    bool saved = false;
    // Cleared so that after a failed save, a message from tagId3 is told apart from the generic
    // one.
    error.clear();
    switch (format) {
    case AudioFormat::Flac: {
        // The last argument turns off reading audio properties, which tagging does not need.
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (file.isValid()) {
            // An empty cover keeps tagXiph from putting the picture in the comment, because FLAC
            // gets a native PICTURE block instead.
            tagXiph(file.xiphComment(true), fields, {});
            if (!cover.mimeType.empty()) {
                file.removePictures();
                file.addPicture(flacPicture(cover));
            }
            saved = file.save();
        }
        break;
    }
    case AudioFormat::Ogg: {
        TagLib::Ogg::Vorbis::File file(&stream, false);
        if (file.isValid()) {
            tagXiph(file.tag(), fields, cover);
            saved = file.save();
        }
        break;
    }
    case AudioFormat::Opus: {
        TagLib::Ogg::Opus::File file(&stream, false);
        if (file.isValid()) {
            tagXiph(file.tag(), fields, cover);
            saved = file.save();
        }
        break;
    }
    case AudioFormat::Mp3: {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        // ID3v2.3, which every reader takes; no ID3v1, which cannot hold
        // more than Latin-1 in 30 bytes.
        saved = file.isValid() && tagId3(file.ID3v2Tag(true), fields, cover, error) &&
                file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3);
        break;
    }
    case AudioFormat::Wav: {
        TagLib::RIFF::WAV::File file(&stream, false);
        if (file.isValid() && tagId3(file.ID3v2Tag(), fields, cover, error)) {
            tagInfo(file.InfoTag(), fields);
            // AllTags saves both the INFO list and the ID3 chunk, each as ID3v2.3 where that
            // applies.
            saved = file.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers,
                              TagLib::ID3v2::v3);
        }
        break;
    }
    }
    if (!saved) {
        if (error.empty()) {
            error = "TagLib could not write the tags";
        }
        return false;
    }
    // After save, the stream's buffer holds the whole edited file, which replaces the file's
    // content.
    return writeWhole(fd, *stream.data(), error);
}
