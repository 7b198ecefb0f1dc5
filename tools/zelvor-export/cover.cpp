/*
 * Reads a cover picture whole into memory and refuses more than a FLAC picture block can carry. It
 * then works out the MIME type, width, height and colour depth that the block states. readCover
 * does the reading and enforces the size limit. readPictureHeader then takes the figures from a
 * PNG's IHDR chunk or walks a JPEG's segments to its frame header; the cover is emptied when
 * neither matches.
 */
#include "tools/zelvor-export/cover.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform/file_commit.h"

namespace {

// A FLAC metadata block's length field has 24 bits; the picture's own
// fields take a few dozen bytes of it.
constexpr std::size_t LargestCover = (1u << 24) - 1024;

// Reads count bytes (at most four) from at as one big-endian number: FF D8 FF gives 0xFFD8FF. The
// caller keeps at + count within bytes.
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
    // The chunk type follows the signature and the chunk's 4-byte length; 29 bytes reach the
    // IHDR's last byte, after the depth and colour type.
    if (bytes.size() >= 29 && std::memcmp(bytes.data(), PngSignature, 8) == 0 &&
        std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
        cover.mimeType = "image/png";
        cover.width = static_cast<std::int32_t>(bigEndian(bytes, 16, 4));
        cover.height = static_cast<std::int32_t>(bigEndian(bytes, 20, 4));
        const auto bitDepth = static_cast<std::int32_t>(bigEndian(bytes, 24, 1));
        const std::uint32_t colour = bigEndian(bytes, 25, 1);
        // Grey, (none), RGB, palette, grey and alpha, (none), RGBA.
        static constexpr std::int32_t Channels[] = {1, 0, 3, 1, 2, 0, 4};
        // Bits per pixel: 8-bit RGBA gives 8 * 4 = 32 and an 8-bit palette gives 8; an unknown
        // colour type gives 0.
        cover.depth = colour < 7 ? bitDepth * Channels[colour] : 0;
        return cover.width > 0 && cover.height > 0;
    }
    if (bytes.size() < 4 || bigEndian(bytes, 0, 3) != 0xFFD8FF) {
        return false;
    }
    // Starts after the FF D8 start marker. Each segment then begins with FF, a marker byte and a
    // two-byte length that counts itself; the loop needs those four bytes in hand.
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
        if (frame && at + 10 <= bytes.size()) {
            cover.mimeType = "image/jpeg";
            cover.height = static_cast<std::int32_t>(bigEndian(bytes, at + 5, 2));
            cover.width = static_cast<std::int32_t>(bigEndian(bytes, at + 7, 2));
            // Sample precision times the component count: 8-bit samples with three components give
            // 24.
            cover.depth = static_cast<std::int32_t>(bigEndian(bytes, at + 4, 1) *
                                                    bigEndian(bytes, at + 9, 1));
            return cover.width > 0;
        }
        // A length below 2 would not move at past the segment's own marker.
        if (marker == 0xD9 || marker == 0xDA || length < 2) { // end, or the scan before a frame
            return false;
        }
        // Skips the two marker bytes and the segment: a segment of length 16 at 2 moves at to 20.
        at += 2 + length;
    }
    return false;
}

} // namespace

bool readCover(const std::string& path, Cover& cover, std::string& error) {
    // Cleared first, so nothing of an earlier cover is left when reading fails.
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
    // read returns 0 at the end of the file, and interrupted reads are tried again.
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
        // Checked after each chunk, so at most one chunk past the limit is ever held.
        if (cover.bytes.size() > LargestCover) {
            error = "the cover " + path + " is larger than the 16 MiB a FLAC picture can hold";
            close(fd);
            return false;
        }
    }
    close(fd);
    if (!readPictureHeader(cover)) {
        cover = {};
        error = "the cover " + path + " is not a JPEG or PNG picture";
        return false;
    }
    return true;
}
