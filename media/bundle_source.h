#pragma once
// Where the music is: the bundle file itself, a folder holding it (a copy of
// the CD, or the CD's mount point), an image of the CD (ISO 9660, or BIN/CUE
// in raw or cooked sectors) or the CD drive's device. For an image or a
// device this stands in for mounting the disc: the bundle is read in place
// through the extent of its file in the image, never copied out.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "media/byte_source.h"
// Paths are UTF-8 on every system (on Windows the arguments are made so).
#include "platform/utf8.h"

// The bundle's name on the CD, in its "zelvor" folder.
inline constexpr const char* BundleName = "zelvormusic.bun";
inline constexpr const char* BundleFolderName = "zelvor";
// Its name where a disc holds only 8.3 names (ISO 9660 level 1, no Joliet
// or Rock Ridge names beside them).
inline constexpr const char* BundleShortName = "zelvormu.bun";

enum class BundleSourceFault {
    None,
    NotFound,         // nothing at the path
    NoBundleInFolder, // a folder holding no zelvormusic.bun, nor a zelvor folder with it
    NoBundleInImage,  // an image or drive whose disc holds no zelvormusic.bun
    BundleIsFolder,   // the image names a folder where the bundle should be
    ImageUnreadable,  // an image (or a cue sheet's data) that cannot be read as one
    NoDisc,           // a CD drive with no disc in it
    BundleOutside,    // the bundle's extent lies past the end of the image
    NotAFile,         // a FIFO, socket or character device
    NotAnImage,       // (openBundleInImage only) no image: a plain file
    PermissionDenied, // the path (or a cue sheet's data file) may not be read
    CueUnreadable,    // a .cue that is no cue sheet this program reads
    DataFileMissing,  // the data file a cue sheet names is not there
    DataFileNotAFile, // the data file a cue sheet names is a FIFO, device, ...
};

struct BundleSource {
    // Reads the bundle's bytes from its first at position 0; nullptr when
    // fault is not None. Closing it (fclose) releases the image too.
    std::FILE* file;
    std::int64_t size; // the bundle's length in bytes
    BundleSourceFault fault;
    // The same bytes for the decoder, read at any position without moving
    // the stream; valid while file is open. One reader at a time: a thread
    // of its own opens the bundle for itself.
    ByteSource bytes{};
    // The bundle lies inside a CD image or on a drive, not in a file of its
    // own.
    bool inImage = false;
    // What the fault concerns, where it names something: the data file a
    // cue sheet names, the group a drive may be read by.
    std::string detail{};
};

// The bundle's bytes as the decoder reads them.
inline ByteSource bundleBytes(const BundleSource& source) {
    return source.bytes;
}

// The bytes of an open plain file as the decoder reads them; size is the
// file's length (-1 when unknown). The file stays the caller's to close.
ByteSource fileByteSource(std::FILE* file, std::int64_t size);

// The bundle a folder holds, as openBundleSource finds it there: in the
// folder itself or in its "zelvor" folder, by its name or its 8.3 name,
// letter case ignored; empty when there is none.
std::filesystem::path bundleInFolder(const std::filesystem::path& folder);

// Opens the bundle that path names in any of the ways above. Prints nothing.
BundleSource openBundleSource(const char* path);
// One line (no line feed) saying what a fault means, for messages.
const char* bundleSourceProblem(BundleSourceFault fault);
// The same with the fault's detail, for a source that could not be opened.
std::string bundleSourceMessage(const BundleSource& source);
// What every program says after the path it could not open the bundle from
// (no line feed): " not found" where there is nothing at the path, else ": "
// and the message above.
std::string bundleSourceFailure(const BundleSource& source);
