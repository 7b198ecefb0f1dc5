// The bundle read in place from a CD image or drive through libcdio: its
// ISO 9660 reader finds the file and its sector readers deliver the 2048
// data bytes of each sector, whatever the image's sector layout (cooked
// 2048-byte sectors, raw 2352-byte sectors in Mode 1 or Mode 2 Form 1). A
// cue sheet is read by our own reader (media/cue_sheet.h) for its data
// track's file; a data track that does not begin its file, or that counts
// its sectors from the disc's start, is looked into by a small ISO 9660
// lookup of our own, which the library's image reader cannot be pointed at.
#include "media/disc_image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <fcntl.h>
#include <grp.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/cue_sheet.h"

namespace {

constexpr std::int64_t SectorSize = ISO_BLOCKSIZE;
// Sectors fetched by one library call: a block of the bundle spans a few.
constexpr std::int64_t ChunkSectors = 64;
// A folder's listing is read up to this much: real ones hold a few hundred
// names in a few sectors, and a record claiming gigabytes is not believed.
constexpr std::int64_t MaxFolderBytes = 1 << 20;
// A raw sector as a CD carries it: sync, header, data, correction fields.
constexpr std::int64_t RawSectorSize = CDIO_CD_FRAMESIZE_RAW;

// One open bundle in an image: the image, where the bundle's extent begins,
// its length and the stream's position in it.
struct ImageStream {
    iso9660_t* image; // nullptr where our own lookup found the bundle
    bool contiguous;  // the image's sectors hold only data: runs read at once
    lsn_t first;
    std::int64_t size;
    std::int64_t position;
    // Where the image file's layout is known (found by comparing with what
    // the library reads), the extent is read straight from the file: each
    // sector's data at sector * stride + skip. fd is -1 otherwise.
    int fd;
    std::int64_t stride;
    std::int64_t skip;
    std::int64_t base; // where sector 0 begins in the file
    std::array<std::uint8_t, ChunkSectors * RawSectorSize> chunk;
};

// Reads up to size bytes at position; fewer only at the end of the file.
std::int64_t readAt(int fd, void* buffer, std::int64_t size, std::int64_t position) {
    auto* const bytes = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, bytes + done, static_cast<std::size_t>(size - done),
                                static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

// The bytes [at, at + wanted) of the extent, read straight from the image
// file; returns how many could be read.
std::int64_t readDirect(ImageStream& stream, char* buffer, std::int64_t at, std::int64_t wanted) {
    const std::int64_t start = stream.base + std::int64_t{stream.first} * SectorSize;
    if (stream.stride == SectorSize) {
        return readAt(stream.fd, buffer, wanted, start + at);
    }
    std::int64_t done = 0;
    while (done < wanted) {
        const std::int64_t sector = (at + done) / SectorSize;
        const std::int64_t within = (at + done) % SectorSize;
        const std::int64_t sectors =
            std::min(ChunkSectors, (within + wanted - done + SectorSize - 1) / SectorSize);
        const std::int64_t got =
            readAt(stream.fd, stream.chunk.data(), sectors * stream.stride,
                   stream.base + (std::int64_t{stream.first} + sector) * stream.stride) /
            stream.stride;
        if (got == 0) {
            break;
        }
        for (std::int64_t k = 0; k < got && done < wanted; ++k) {
            const std::int64_t from = k == 0 ? within : 0;
            const std::int64_t part = std::min(SectorSize - from, wanted - done);
            std::memcpy(buffer + done, stream.chunk.data() + k * stream.stride + stream.skip + from,
                        static_cast<std::size_t>(part));
            done += part;
        }
        if (got < sectors) {
            break;
        }
    }
    return done;
}

bool readSectors(const ImageStream& stream, void* buffer, lsn_t sector, std::int64_t count) {
    if (stream.image != nullptr && stream.contiguous) {
        return iso9660_iso_seek_read(stream.image, buffer, sector, static_cast<long>(count)) ==
               count * SectorSize;
    }
    if (stream.image != nullptr) {
        auto* const bytes = static_cast<std::uint8_t*>(buffer);
        for (std::int64_t i = 0; i < count; ++i) {
            if (iso9660_iso_seek_read(stream.image, bytes + i * SectorSize,
                                      sector + static_cast<lsn_t>(i), 1) != SectorSize) {
                return false;
            }
        }
        return true;
    }
    return false;
}

ssize_t readStream(void* cookie, char* buffer, size_t size) {
    auto& stream = *static_cast<ImageStream*>(cookie);
    const std::int64_t wanted = std::min<std::int64_t>(
        static_cast<std::int64_t>(size), std::max<std::int64_t>(stream.size - stream.position, 0));
    std::int64_t done = 0;
    if (stream.fd >= 0) {
        done = readDirect(stream, buffer, stream.position, wanted);
    }
    while (stream.fd < 0 && done < wanted) {
        const std::int64_t at = stream.position + done;
        const std::int64_t within = at % SectorSize;
        const std::int64_t sectors =
            std::min(ChunkSectors, (within + wanted - done + SectorSize - 1) / SectorSize);
        if (!readSectors(stream, stream.chunk.data(),
                         stream.first + static_cast<lsn_t>(at / SectorSize), sectors)) {
            break;
        }
        const std::int64_t part = std::min(sectors * SectorSize - within, wanted - done);
        std::memcpy(buffer + done, stream.chunk.data() + within, static_cast<std::size_t>(part));
        done += part;
    }
    stream.position += done;
    return static_cast<ssize_t>(done);
}

int seekStream(void* cookie, off64_t* offset, int whence) {
    auto& stream = *static_cast<ImageStream*>(cookie);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream.position;
    } else if (whence == SEEK_END) {
        base = stream.size;
    }
    const std::int64_t target = base + *offset;
    if (target < 0) {
        return -1;
    }
    stream.position = target;
    *offset = target;
    return 0;
}

// The decoder's reads: at any position, past the stream's buffer (which
// would cost a copy, and a refill after every seek), leaving the stream's
// own position as it was.
std::size_t readImageAt(const ByteSource& source, std::int64_t position, std::uint8_t* buffer,
                        std::size_t size) {
    ImageStream& stream = *static_cast<ImageStream*>(source.context);
    const std::int64_t kept = stream.position;
    stream.position = position;
    const ssize_t got = readStream(&stream, reinterpret_cast<char*>(buffer), size);
    stream.position = kept;
    return static_cast<std::size_t>(std::max<ssize_t>(got, 0));
}

int closeStream(void* cookie) {
    auto* const stream = static_cast<ImageStream*>(cookie);
    if (stream->image != nullptr) {
        iso9660_close(stream->image);
    }
    if (stream->fd >= 0) {
        close(stream->fd);
    }
    delete stream;
    return 0;
}

// The library's warnings about odd images would go to standard error; what
// went wrong is told by the caller's one line instead.
void quietLog(cdio_log_level_t /*level*/, const char* /*message*/) {}

// True when an entry's name is wanted, letter case ignored, and with the
// version (";1") and an empty extension's dot that plain ISO 9660 names carry.
bool nameIs(const char* entry, const char* wanted) {
    std::size_t i = 0;
    for (; wanted[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(entry[i])) !=
            std::tolower(static_cast<unsigned char>(wanted[i]))) {
            return false;
        }
    }
    const char* rest = entry + i;
    if (*rest == '.') {
        ++rest;
    }
    return *rest == '\0' || *rest == ';';
}

// The same, where the bundle's 8.3 name stands for its name too.
bool namesMatch(const char* entry, const char* wanted) {
    return nameIs(entry, wanted) ||
           (std::strcmp(wanted, BundleName) == 0 && nameIs(entry, BundleShortName));
}

struct Entry {
    bool found;
    bool folder;
    lsn_t sector;
    std::uint32_t size;
    std::string name;
};

CdioList_t* listFolder(iso9660_t* image, const std::string& folder) {
    return iso9660_ifs_readdir(image, folder.c_str());
}

// Whether the folder record at `at` in a folder's sector lies whole in that
// sector with its name inside it.
bool recordSound(const std::uint8_t* sector, std::size_t at) {
    const std::size_t length = sector[at];
    return length >= 34 && at + length <= std::size_t{SectorSize} &&
           33 + std::size_t{sector[at + 32]} <= length;
}

// Whether every record the library's listing would visit is sound. It
// copies each record's name by the length the record gives, without
// checking it against the record, and so reads past the end of its buffer
// for a name that runs over the folder's last sector (found by fuzzing the
// library built with AddressSanitizer). The same walk is done here first.
bool folderRecordsSound(iso9660_t* image, lsn_t sector, std::uint32_t sectors) {
    constexpr std::size_t Bytes = SectorSize;
    std::vector<std::uint8_t> folder(std::size_t{sectors} * Bytes);
    if (sectors == 0 || iso9660_iso_seek_read(image, folder.data(), sector, sectors) !=
                            static_cast<long>(folder.size())) {
        return false;
    }
    for (std::size_t at = 0; at < folder.size();) {
        const std::size_t inSector = at % Bytes;
        const std::size_t length = folder[at];
        if (length == 0 || inSector + length > Bytes) {
            at += Bytes - inSector; // the next sector's records
            continue;
        }
        if (!recordSound(&folder[at - inSector], inSector)) {
            return false;
        }
        at += length;
    }
    return true;
}

iso9660_stat_t* statPath(iso9660_t* image, const std::string& path) {
    return iso9660_ifs_stat(image, path.c_str());
}

// Looks up name in folder. The library reads a folder's listing whole, so
// one whose recorded size is larger than the image or than any real folder
// is refused before it is read.
bool findEntry(iso9660_t* image, std::int64_t imageBytes, const std::string& folder,
               const char* name, Entry& entry) {
    entry = {};
    iso9660_stat_t* const self = statPath(image, folder);
    if (self == nullptr) {
        return false;
    }
    const bool listable = self->type == iso9660_stat_s::_STAT_DIR &&
                          std::int64_t{self->size} <= imageBytes &&
                          std::int64_t{self->size} <= MaxFolderBytes &&
                          (std::int64_t{self->lsn} + 1) * SectorSize <= imageBytes &&
                          folderRecordsSound(image, self->lsn, self->secsize);
    iso9660_stat_free(self);
    if (!listable) {
        return false;
    }
    CdioList_t* const listing = listFolder(image, folder);
    if (listing == nullptr) {
        return false;
    }
    for (CdioListNode_t* node = _cdio_list_begin(listing); node != nullptr;
         node = _cdio_list_node_next(node)) {
        const auto* const stat = static_cast<const iso9660_stat_t*>(_cdio_list_node_data(node));
        if (stat != nullptr && namesMatch(stat->filename, name)) {
            entry = {.found = true,
                     .folder = stat->type == iso9660_stat_s::_STAT_DIR,
                     .sector = stat->lsn,
                     .size = stat->size,
                     .name = stat->filename};
            break;
        }
    }
    iso9660_filelist_free(listing);
    return true;
}

BundleSource failed(BundleSourceFault fault) {
    return {.file = nullptr, .size = 0, .fault = fault};
}

// The bundle's extent as a stream for fclose and as the decoder's byte
// source; the stream is released on failure too.
BundleSource openedStream(ImageStream* stream) {
    std::FILE* const file = fopencookie(
        stream, "rb",
        cookie_io_functions_t{
            .read = readStream, .write = nullptr, .seek = seekStream, .close = closeStream});
    if (file == nullptr) {
        closeStream(stream);
        return failed(BundleSourceFault::ImageUnreadable);
    }
    return {.file = file,
            .size = stream->size,
            .fault = BundleSourceFault::None,
            .bytes = {.readAt = readImageAt, .context = stream, .size = stream->size},
            .inImage = true};
}

// The image's length in bytes of data sectors, the limit for every extent.
std::int64_t imageLength(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    if (text.size() < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// Learns how the image file lays out its sectors, so that the extent can be
// read from the file without the library's per-sector calls: the layout
// whose bytes equal the library's for the extent's first and last sectors.
// The library's reads stay in use where none matches.
void findLayout(ImageStream& stream, const char* path, std::int64_t sectors) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::array<std::uint8_t, SectorSize> expected{};
    std::array<std::uint8_t, SectorSize> found{};
    constexpr std::array<std::array<std::int64_t, 2>, 3> Layouts = {
        {{SectorSize, 0},
         {RawSectorSize, CDIO_CD_HEADER_SIZE + CDIO_CD_SYNC_SIZE},
         {RawSectorSize, CDIO_CD_HEADER_SIZE + CDIO_CD_SYNC_SIZE + CDIO_CD_SUBHEADER_SIZE}}};
    for (const auto& [stride, skip] : Layouts) {
        bool same = true;
        for (const std::int64_t sector : {std::int64_t{0}, sectors - 1}) {
            const lsn_t lsn = stream.first + static_cast<lsn_t>(sector);
            same = same && readSectors(stream, expected.data(), lsn, 1) &&
                   readAt(fd, found.data(), SectorSize, std::int64_t{lsn} * stride + skip) ==
                       SectorSize &&
                   expected == found;
        }
        if (same) {
            stream.fd = fd;
            stream.stride = stride;
            stream.skip = skip;
            return;
        }
    }
    close(fd);
}

// Whether libcdio's search for the volume descriptor stays inside its
// sector buffer. For the raw layout it fills the whole buffer with the
// sector at 16 (past the sync bytes) and runs strstr from each 'C' in it,
// which reads past the buffer where neither a zero byte nor "CD001" follows
// that 'C' (found by fuzzing the library built with AddressSanitizer). The
// same walk is done here first; the cooked and Mode 2 reads leave zeros at
// the buffer's end and cannot run past it.
bool volumeSearchStaysInside(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true; // the library cannot open it either
    }
    std::array<char, RawSectorSize> frame{};
    const std::int64_t read =
        readAt(fd, frame.data(), RawSectorSize,
               std::int64_t{ISO_PVD_SECTOR} * RawSectorSize + CDIO_CD_SYNC_SIZE);
    close(fd);
    if (read < RawSectorSize) {
        return true; // a short read fills nothing, or leaves zeros after it
    }
    const char* const end = frame.data() + frame.size();
    for (const char* from = frame.data(); from < end;) {
        const auto* const letter =
            static_cast<const char*>(std::memchr(from, 'C', static_cast<std::size_t>(end - from)));
        if (letter == nullptr) {
            return true;
        }
        const auto* const zero = static_cast<const char*>(
            std::memchr(letter, '\0', static_cast<std::size_t>(end - letter)));
        const std::string_view searched(letter,
                                        static_cast<std::size_t>((zero ? zero : end) - letter));
        if (searched.find(ISO_STANDARD_ID) != std::string_view::npos) {
            return true; // found: the search stops there
        }
        if (zero == nullptr) {
            return false;
        }
        from = letter + 1;
    }
    return true;
}

// Cooked or raw sectors alike: the library looks for the volume
// descriptor's signature where each sector layout puts it.
iso9660_t* openImageFile(const char* path) {
    if (!volumeSearchStaysInside(path)) {
        return nullptr;
    }
    iso9660_t* const image = iso9660_open_fuzzy_ext(path, ISO_EXTENSION_ALL, 1);
    // The fuzzy opening reads only the primary volume descriptor; reading the
    // descriptors again in the layout found brings in Joliet's long names.
    if (image != nullptr) {
        iso9660_ifs_read_superblock(image, ISO_EXTENSION_ALL);
    }
    return image;
}

// The library reads a run of sectors of an image file as one run of bytes,
// right only where the sectors hold nothing but their 2048 data bytes: two
// sectors read at once must equal the two read one by one.
bool sectorsContiguous(iso9660_t* image) {
    std::array<std::uint8_t, 2 * SectorSize> together{};
    std::array<std::uint8_t, 2 * SectorSize> apart{};
    constexpr lsn_t Probe = ISO_PVD_SECTOR;
    return iso9660_iso_seek_read(image, together.data(), Probe, 2) == 2 * SectorSize &&
           iso9660_iso_seek_read(image, apart.data(), Probe, 1) == SectorSize &&
           iso9660_iso_seek_read(image, apart.data() + SectorSize, Probe + 1, 1) == SectorSize &&
           together == apart;
}

// A data track that does not begin its file (a pregap before it, or audio
// tracks in the same file: CD-Extra) is read here, not by the library: its
// sectors are at base + n * stride + skip in the file, and the file
// system's sector addresses count from addressBase, which is 0 for a track
// made on its own and the track's place on the disc for a later session.
struct TrackReader {
    int fd;
    std::int64_t base;
    std::int64_t stride;
    std::int64_t skip;
    std::int64_t fileBytes;
    std::int64_t addressBase;
};

bool readTrackSector(const TrackReader& track, std::int64_t sector, std::uint8_t* out) {
    const std::int64_t relative = sector - track.addressBase;
    const std::int64_t at = track.base + relative * track.stride + track.skip;
    return relative >= 0 && at + SectorSize <= track.fileBytes &&
           readAt(track.fd, out, SectorSize, at) == SectorSize;
}

std::uint32_t little32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The records of the folder at sector, size bytes long (at most
// MaxFolderBytes of it); names of a Joliet tree are in UCS-2, of which the
// letters a bundle's name needs are kept.
std::vector<Entry> listTrackFolder(const TrackReader& track, std::int64_t sector, std::int64_t size,
                                   bool joliet) {
    std::vector<Entry> entries;
    std::array<std::uint8_t, SectorSize> block{};
    const std::int64_t sectors = (std::min(size, MaxFolderBytes) + SectorSize - 1) / SectorSize;
    for (std::int64_t n = 0; n < sectors; ++n) {
        if (!readTrackSector(track, sector + n, block.data())) {
            break;
        }
        for (std::size_t at = 0; at + 33 < block.size() && block[at] != 0; at += block[at]) {
            if (!recordSound(block.data(), at)) {
                break;
            }
            const std::size_t nameLength = block[at + 32];
            std::string name;
            for (std::size_t i = 0; i < nameLength; i += joliet ? 2 : 1) {
                const std::uint8_t c = block[at + 33 + i + (joliet ? 1 : 0)];
                const bool wide = joliet && block[at + 33 + i] != 0;
                name.push_back(wide ? '?' : static_cast<char>(c));
            }
            if (nameLength == 1 && (block[at + 33] == 0 || block[at + 33] == 1)) {
                continue; // the folder itself and its parent
            }
            entries.push_back({.found = true,
                               .folder = (block[at + 25] & 0x02) != 0,
                               .sector = static_cast<lsn_t>(little32(&block[at + 2])),
                               .size = little32(&block[at + 10]),
                               .name = name});
        }
    }
    return entries;
}

// The root folder's record in the volume descriptors from sector 16 on: the
// Joliet one where there is one (long names), else the primary one.
bool findTrackRoot(TrackReader& track, Entry& root, bool& joliet) {
    std::array<std::uint8_t, SectorSize> block{};
    bool found = false;
    for (std::int64_t n = ISO_PVD_SECTOR; n < ISO_PVD_SECTOR + 32; ++n) {
        if (!readTrackSector(track, n + track.addressBase, block.data()) ||
            std::memcmp(&block[1], "CD001", 5) != 0 || block[0] == 255) {
            break;
        }
        const bool isJoliet = block[0] == 2 && block[88] == '%' && block[89] == '/' &&
                              (block[90] == '@' || block[90] == 'C' || block[90] == 'E');
        if ((block[0] == 1 && !found) || isJoliet) {
            root = {.found = true,
                    .folder = true,
                    .sector = static_cast<lsn_t>(little32(&block[156 + 2])),
                    .size = little32(&block[156 + 10]),
                    .name = "/"};
            joliet = isJoliet;
            found = true;
        }
    }
    if (!found) {
        return false;
    }
    // Where the root folder is, its first record (".") names itself: found
    // as the track's own sector for a track made alone, or further on for
    // a later session whose addresses count from the disc's start.
    for (std::int64_t n = ISO_PVD_SECTOR + 1; n < ISO_PVD_SECTOR + 4096; ++n) {
        const std::int64_t at = track.base + n * track.stride + track.skip;
        if (at + SectorSize > track.fileBytes ||
            readAt(track.fd, block.data(), SectorSize, at) != SectorSize) {
            return false;
        }
        if (block[0] >= 34 && block[32] == 1 && block[33] == 0 &&
            little32(&block[2]) == static_cast<std::uint32_t>(root.sector) &&
            static_cast<std::int64_t>(root.sector) >= n) {
            track.addressBase = root.sector - n;
            return true;
        }
    }
    return false;
}

Entry findInTrackFolder(const TrackReader& track, const Entry& folder, bool joliet,
                        const char* name) {
    for (const Entry& entry : listTrackFolder(track, folder.sector, folder.size, joliet)) {
        if (namesMatch(entry.name.c_str(), name)) {
            return entry;
        }
    }
    return {};
}

// The bundle in the data track of a cue sheet that does not begin its file.
BundleSource openBundleInTrack(const std::string& dataPath, const CueDataTrack& data) {
    const int fd = open(dataPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return failed(BundleSourceFault::ImageUnreadable);
    }
    struct stat status {};
    TrackReader track{.fd = fd,
                      .base = data.startByte,
                      .stride = data.sectorBytes,
                      .skip = data.dataSkip,
                      .fileBytes = fstat(fd, &status) == 0 ? status.st_size : 0,
                      .addressBase = 0};
    Entry root{};
    bool joliet = false;
    if (!findTrackRoot(track, root, joliet)) {
        close(fd);
        return failed(BundleSourceFault::ImageUnreadable);
    }
    Entry entry = findInTrackFolder(track, root, joliet, BundleName);
    if (!entry.found || entry.folder) {
        const Entry folder = findInTrackFolder(track, root, joliet, BundleFolderName);
        const Entry inner = folder.found && folder.folder
                                ? findInTrackFolder(track, folder, joliet, BundleName)
                                : Entry{};
        if (inner.found) {
            entry = inner;
        }
    }
    if (!entry.found || entry.folder) {
        close(fd);
        return failed(entry.found ? BundleSourceFault::BundleIsFolder
                                  : BundleSourceFault::NoBundleInImage);
    }
    const std::int64_t sectors = (std::int64_t{entry.size} + SectorSize - 1) / SectorSize;
    std::array<std::uint8_t, SectorSize> last{};
    // Its last sector whole in the file (the stream reads whole sectors).
    const std::int64_t endOfLast =
        track.base + (entry.sector - track.addressBase + sectors) * track.stride;
    if (sectors > 0 && (endOfLast > track.fileBytes ||
                        !readTrackSector(track, entry.sector + sectors - 1, last.data()))) {
        close(fd);
        return failed(BundleSourceFault::BundleOutside);
    }
    auto* const stream =
        new ImageStream{.image = nullptr,
                        .contiguous = false,
                        .first = static_cast<lsn_t>(entry.sector - track.addressBase),
                        .size = entry.size,
                        .position = 0,
                        .fd = fd,
                        .stride = track.stride,
                        .skip = track.skip,
                        .base = track.base,
                        .chunk = {}};
    return openedStream(stream);
}

// Whether path may be opened for reading, without waiting on it; the
// refusal named in refused when not. A drive the user may not read is
// told with the group that may.
bool mayRead(const char* path, BundleSource& refused) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // A drive opened without waiting opens with no disc in it too; it
        // then holds no bytes at all.
        bool empty = false;
#ifdef BLKGETSIZE64
        struct stat status {};
        std::uint64_t bytes = 1;
        empty = fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) &&
                ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == 0;
#endif
        close(fd);
        if (empty) {
            refused = failed(BundleSourceFault::NoDisc);
            return false;
        }
        return true;
    }
    if (errno == EACCES || errno == EPERM) {
        refused = failed(BundleSourceFault::PermissionDenied);
        struct stat status {};
        if (stat(path, &status) == 0 && S_ISBLK(status.st_mode)) {
            const group* const owner = getgrgid(status.st_gid);
            if ((status.st_mode & S_IRGRP) == 0) {
                refused.detail = "the drive may be read only by its owner";
            } else if (owner != nullptr) {
                refused.detail = std::string("the drive is read by the group ") + owner->gr_name +
                                 ": add the user to it";
            }
        }
        return false;
    }
    refused =
        failed(errno == ENOMEDIUM ? BundleSourceFault::NoDisc : BundleSourceFault::ImageUnreadable);
    return false;
}

// The file holding the data track of the cue sheet at cuePath; false with
// the fault in refused when the sheet cannot be read, names no data track
// this program can read, or its file is missing, not a regular file or
// unreadable.
bool cueDataFile(const char* cuePath, std::string& dataPath, CueDataTrack& data,
                 BundleSource& refused) {
    refused = failed(BundleSourceFault::CueUnreadable);
    const int fd = open(cuePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than a sheet may have, to tell a larger file.
    std::string text(MaxCueSheetBytes + 1, '\0');
    const std::int64_t got = readAt(fd, text.data(), static_cast<std::int64_t>(text.size()), 0);
    close(fd);
    text.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    CueSheet sheet;
    if (!parseCueSheet(text, sheet) || !findCueDataTrack(sheet, data)) {
        return false;
    }
    const std::string& named = sheet.files[data.file];
    const std::filesystem::path folder = std::filesystem::path(cuePath).parent_path();
    const std::filesystem::path found = resolveCueFile(folder.empty() ? "." : folder, named);
    struct stat status {};
    if (found.empty() || stat(found.c_str(), &status) != 0) {
        refused = failed(BundleSourceFault::DataFileMissing);
        refused.detail = named;
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        refused = failed(BundleSourceFault::DataFileNotAFile);
        refused.detail = named;
        return false;
    }
    if (!mayRead(found.c_str(), refused)) {
        refused.detail = named;
        return false;
    }
    dataPath = found.string();
    return true;
}

} // namespace

namespace {

// The bundle in the image file at path (cooked or raw sectors from its
// first byte), looked up by the library.
BundleSource openBundleInImageFile(const char* path, bool namedAsImage) {
    iso9660_t* const image = openImageFile(path);
    const std::string imagePath = path;
    if (image == nullptr) {
        // Named as an image but none: say so rather than read it as a bundle.
        return failed(namedAsImage ? BundleSourceFault::ImageUnreadable
                                   : BundleSourceFault::NotAnImage);
    }
    const auto release = [&] { iso9660_close(image); };
    const std::int64_t imageBytes = imageLength(imagePath.c_str());

    // The bundle in the root folder, or in the "zelvor" folder.
    Entry entry{};
    if (!findEntry(image, imageBytes, "/", BundleName, entry)) {
        release();
        return failed(BundleSourceFault::ImageUnreadable);
    }
    if (!entry.found || entry.folder) {
        // The zelvor folder's, where the root holds none (or a folder of its
        // name, reported as such when the zelvor folder has none either).
        Entry folder{};
        Entry inner{};
        if (findEntry(image, imageBytes, "/", BundleFolderName, folder) && folder.found &&
            folder.folder &&
            findEntry(image, imageBytes, "/" + folder.name + "/", BundleName, inner) &&
            inner.found) {
            entry = inner;
        } else if (!entry.found) {
            release();
            return failed(BundleSourceFault::NoBundleInImage);
        }
    }
    if (entry.folder) {
        release();
        return failed(BundleSourceFault::BundleIsFolder);
    }

    // The extent must lie inside the image; reading its last sector proves
    // it, also for a .bin that was cut short.
    const std::int64_t sectors = (std::int64_t{entry.size} + SectorSize - 1) / SectorSize;
    auto* const stream = new ImageStream{.image = image,
                                         .contiguous = image != nullptr && sectorsContiguous(image),
                                         .first = entry.sector,
                                         .size = entry.size,
                                         .position = 0,
                                         .fd = -1,
                                         .stride = 0,
                                         .skip = 0,
                                         .base = 0,
                                         .chunk = {}};
    if (sectors > 0 && ((std::int64_t{entry.sector} + sectors) * SectorSize > imageBytes ||
                        !readSectors(*stream, stream->chunk.data(),
                                     entry.sector + static_cast<lsn_t>(sectors - 1), 1))) {
        closeStream(stream);
        return failed(BundleSourceFault::BundleOutside);
    }
    if (sectors > 0) {
        findLayout(*stream, imagePath.c_str(), sectors);
    }
    return openedStream(stream);
}

} // namespace

BundleSource openBundleInImage(const char* path) {
    static const bool logQuiet = (cdio_log_set_handler(quietLog), true);
    (void)logQuiet;

    BundleSource refused{};
    if (!mayRead(path, refused)) {
        return refused;
    }
    if (!endsWith(path, ".cue")) {
        return openBundleInImageFile(path, endsWith(path, ".iso") || endsWith(path, ".bin") ||
                                               endsWith(path, ".img"));
    }
    // The data track's file, as the sheet names it. Where the track begins
    // the file, the library reads it as an image of its own; where it does
    // not (a pregap, audio before it), or where its file system counts its
    // sectors from the disc's start (a later session, as on a CD-Extra),
    // our own lookup reads it.
    std::string dataPath;
    CueDataTrack data{};
    if (!cueDataFile(path, dataPath, data, refused)) {
        return refused;
    }
    if (data.startByte != 0) {
        return openBundleInTrack(dataPath, data);
    }
    const BundleSource byLibrary = openBundleInImageFile(dataPath.c_str(), true);
    if (byLibrary.fault == BundleSourceFault::None) {
        return byLibrary;
    }
    const BundleSource own = openBundleInTrack(dataPath, data);
    return own.fault == BundleSourceFault::None ? own : byLibrary;
}
