// Feeds CD images to the bundle's lookup in an image: the volume
// descriptors, path tables and folder records that the library walks to
// find zelvor/zelvormusic.bun, then the reads through the extent it found.
//
// Input: one byte choosing the sector layout (cooked 2048-byte sectors, raw
// Mode 1, raw Mode 2 Form 1), then the image's data from sector 16 on, where
// the volume descriptors begin: the 16 sectors before them are never read by
// the lookup and are left zero, so inputs stay small.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz/scratch_folder.h"
#include "media/bundle_source.h"
#include "platform/files.h"

namespace {

constexpr std::size_t DataSize = 2048;
constexpr std::size_t RawSize = 2352;
constexpr std::size_t SystemArea = 16 * DataSize;
// Zero sectors after the input, so that an extent just past its end reads.
constexpr std::size_t Tail = 16 * DataSize;

std::vector<std::uint8_t> laidOut(const std::vector<std::uint8_t>& cooked, int mode) {
    if (mode == 0) {
        return cooked;
    }
    std::vector<std::uint8_t> raw(cooked.size() / DataSize * RawSize, 0);
    for (std::size_t sector = 0; sector < cooked.size() / DataSize; ++sector) {
        std::uint8_t* const frame = raw.data() + sector * RawSize;
        std::fill(frame + 1, frame + 11, 0xFF);
        frame[15] = static_cast<std::uint8_t>(mode);
        std::size_t data = 16;
        if (mode == 2) {
            frame[18] = 0x08;
            frame[22] = 0x08;
            data = 24;
        }
        std::copy_n(cooked.data() + sector * DataSize, DataSize, frame + data);
    }
    return raw;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string Folder = scratchFolder("zelvor-disc");
    static const std::array<std::string, 3> Paths = {Folder + "/disc.iso", Folder + "/disc.bin",
                                                     Folder + "/disc.img"};
    if (size < 1) {
        return 0;
    }
    const int mode = data[0] % 3;
    const std::size_t body = size - 1;
    std::vector<std::uint8_t> cooked(
        SystemArea + (body + DataSize - 1) / DataSize * DataSize + Tail, 0);
    std::copy_n(data + 1, body, cooked.begin() + SystemArea);
    const std::vector<std::uint8_t> image = laidOut(cooked, mode);

    const std::string& path = Paths[static_cast<std::size_t>(mode)];
    std::FILE* const out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size()) {
        std::abort();
    }
    std::fclose(out);

    const BundleSource source = openBundleSource(path.c_str());
    if (source.file == nullptr) {
        return 0;
    }
    // What the lookup accepted lies inside the image: its length is at most
    // the image's data, and every byte of it reads.
    if (source.size < 0 || static_cast<std::size_t>(source.size) > cooked.size()) {
        std::abort();
    }
    static std::array<std::uint8_t, 64 * 1024> Buffer;
    const std::int64_t length = source.size;
    for (const std::int64_t at :
         {std::int64_t{0}, length / 2, std::max<std::int64_t>(length - 5000, 0)}) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(length - at, Buffer.size()));
        if (readFileAt(source.file, at, Buffer.data(), Buffer.size()) != wanted) {
            std::abort();
        }
    }
    std::fclose(source.file);
    return 0;
}
