/*
 * Writes tags into an already encoded file, given by a descriptor, for five formats. writeTags
 * reads the whole file into memory, lets TagLib edit it through a stream over those bytes, then
 * writes the result back from its start and cuts the file to the new length. tagXiph, tagId3 and
 * tagInfo map a field list onto each kind of tag, with an empty value meaning removal. setFileTags
 * works separately, setting a few strings on an open SNDFILE through libsndfile. The mutex lets
 * only one tagging run at a time.
 */
#include "tools/zelvor-export/tag_writing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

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

#include "platform/file_commit.h"
#include "tools/zelvor-export/tag_fields.h"

namespace {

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
        // A read of zero before size is reached means the file got shorter, and fails.
        if (got <= 0) {
            error = std::string("cannot read back for tagging: ") +
                    (got < 0 ? std::strerror(errno) : "file shrank");
            return false;
        }
        done += got;
    }
    return true;
}

bool writeWhole(int fd, const TagLib::ByteVector& bytes, std::string& error) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    std::int64_t done = 0;
    while (done < size) {
        const std::int64_t put =
            writeAt(fd, bytes.data() + done, static_cast<std::size_t>(size - done), done);
        // A write interrupted by a signal is retried; a write of zero bytes is reported as no
        // space.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            error = std::string("cannot write tags: ") + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        done += put;
    }
    // Cuts off whatever lies past the new end, since tags that shrank leave old bytes behind.
    if (!resizeFile(fd, size)) {
        error = std::string("cannot write tags: ") + std::strerror(errno);
        return false;
    }
    return true;
}

TagLib::String utf8(const std::string& text) {
    return {text, TagLib::String::UTF8};
}

// Returned as a raw pointer; the FLAC file or comment it is added to takes ownership.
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
        // An empty value removes every value of that key; otherwise addField with replace true
        // replaces the existing values, so each key keeps one.
        if (value.empty()) {
            comment->removeFields(key);
        } else {
            comment->addField(key, utf8(value), true);
        }
    }
    // An empty MIME type means no cover, and any existing pictures are kept.
    if (!cover.mimeType.empty()) {
        comment->removeAllPictures();
        comment->addPicture(flacPicture(cover));
    }
}

// False with the fields that ID3 cannot hold.
bool tagId3(TagLib::ID3v2::Tag* tag, const TagFields& fields, const Cover& cover,
            std::string& error) {
    // Edits go through the tag's property map, which TagLib turns into ID3 frames; setProperties
    // hands back what it could not store, and that fails the tagging.
    TagLib::PropertyMap properties = tag->properties();
    for (const auto& [key, value] : fields) {
        if (value.empty()) {
            properties.erase(key);
        } else {
            properties.replace(key, TagLib::StringList(utf8(value)));
        }
    }
    const TagLib::PropertyMap refused = tag->setProperties(properties);
    if (!refused.isEmpty()) {
        error = "ID3 cannot hold the fields " + refused.toString().to8Bit(true);
        return false;
    }
    if (!cover.mimeType.empty()) {
        // All existing APIC frames are removed, so the file holds a single picture; addFrame takes
        // ownership of the new frame.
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
    const auto text = [&](const char* key) {
        const std::string* const value = fieldValue(fields, key);
        return value != nullptr ? utf8(*value) : TagLib::String();
    };
    // A field not in the list is set empty.
    tag->setTitle(text("TITLE"));
    tag->setArtist(text("ARTIST"));
    tag->setAlbum(text("ALBUM"));
    tag->setGenre(text("GENRE"));
    tag->setComment(text("COMMENT"));
    // "6/62" is track 6; INFO keeps the number alone.
    tag->setTrack(static_cast<unsigned>(std::max(0, text("TRACKNUMBER").toInt())));
    // The empty string of a missing field gives 0 from toInt, and a negative number is clamped to
    // 0, since INFO stores unsigned values.
    tag->setYear(static_cast<unsigned>(std::max(0, text("DATE").toInt())));
}

} // namespace

bool setFileTags(SNDFILE* file, AudioFormat format, std::int32_t number, std::int32_t total,
                 const char* title, std::string& error) {
    const std::string trackNumber = trackNumberTag(format, number, total);
    const struct {
        int type;
        const char* text;
    } strings[] = {{SF_STR_TITLE, title},
                   {SF_STR_ALBUM, AlbumTitle},
                   {SF_STR_TRACKNUMBER, trackNumber.c_str()},
                   {SF_STR_GENRE, AlbumGenre}};
    // The strings are set in array order, and the first failure stops the rest with libsndfile's
    // message.
    for (const auto& string : strings) {
        if (sf_set_string(file, string.type, string.text) != 0) {
            error = std::string("cannot set tags: ") + sf_strerror(file);
            return false;
        }
    }
    return true;
}

bool writeTags(int fd, AudioFormat format, const TagFields& fields, const Cover& cover,
               std::string& error) {
    // TagLib makes some of its tables on first use without a lock: two jobs
    // tagging at the same moment can each make one, and one is lost (seen as
    // a leak under AddressSanitizer). Tagging takes milliseconds; one job at
    // a time.
    static std::mutex TagLibInUse;
    const std::lock_guard<std::mutex> held(TagLibInUse);
    TagLib::ByteVector bytes;
    if (!readWhole(fd, bytes, error)) {
        return false;
    }
    TagLib::ByteVectorStream stream(bytes);
    bool saved = false;
    // Cleared after the read so that only tagId3 can leave a specific message; any other failure
    // gets the generic one below.
    error.clear();
    switch (format) {
    case AudioFormat::Flac: {
        // The false skips reading audio properties, which tagging does not need.
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        if (file.isValid()) {
            // The cover is passed empty here so that it goes in as a FLAC PICTURE block below, not
            // inside the Vorbis comment as for Ogg and Opus.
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
            // libsndfile's Vorbis writer names itself in a comment of its
            // own; the file is tagged with our fields only (a --tag ENCODER
            // puts one back).
            file.tag()->removeFields("ENCODER");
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
        // ID3v2Tag() is called without a create flag here; AllTags then saves both the ID3 chunk
        // and the INFO chunk that tagInfo fills.
        if (file.isValid() && tagId3(file.ID3v2Tag(), fields, cover, error)) {
            tagInfo(file.InfoTag(), fields);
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
    // stream.data() holds the edited bytes, which are written over the file from its start.
    return writeWhole(fd, *stream.data(), error);
}
