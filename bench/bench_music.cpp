/*
 * Builds a 30-second synthesised piece once per process and writes it as one bundle file in the
 * temporary directory. The encoder's track sits at offset 0, and the same stream follows it stored
 * as raw blocks. makeMusic then loads the first track through the player's own loader and copies
 * each stored block's bytes out of the image, so the decoder benchmarks get exactly what a fetch
 * reads. openBenchTrack reloads either track by offset into TestReader.
 */
#include "bench/bench_music.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "bundle/fetch_block.h"
#include "bundle/track.h"
#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "media/bundle_source.h"
#include "tests/support/test_bundle.h"
#include "tests/support/test_reader.h"

namespace {

constexpr double PieceSeconds = 30.0;

// A track whose blocks are the stream's bytes as they are (codec 0).
std::vector<std::uint8_t> rawTrack(const std::vector<std::uint8_t>& stream) {
    // Only whole StreamBlockSize blocks are taken; a trailing part shorter than one block is left
    // out of the raw track.
    std::vector<TestBlock> blocks;
    for (std::size_t at = 0; at + StreamBlockSize <= stream.size(); at += StreamBlockSize) {
        blocks.push_back({Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at) + StreamBlockSize),
                          CodecRaw});
    }
    Bytes track;
    placeTrack(track, 0, blocks);
    return track;
}

void loadBenchTrack(const std::string& path, std::uint32_t offset) {
    closeTestBundle();
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    // Both a file that cannot be opened and any load outcome other than Loaded end the process.
    if (file == nullptr || loadTrack(TestReader.track, fileByteSource(file, -1), offset).outcome !=
                               TrackLoad::Loaded) {
        std::fprintf(stderr, "cannot load the benchmark track from %s\n", path.c_str());
        std::exit(1);
    }
    // The decoder benchmarks fill BlockInputBuffer themselves.
    blockInputWritten(TestDecoder);
}

BenchMusic makeMusic() {
    // The demo's long piece is centred; this one is too.
    const std::vector<StereoValue> frames = synthesisePiece(1, PieceSeconds, true);
    EncodedTrack track;
    std::string error;
    if (!encodeTrack(frames, HeaderLeadIn, track, error)) {
        std::fprintf(stderr, "cannot encode the benchmark piece: %s\n", error.c_str());
        std::exit(1);
    }
    // The stream comes from the same frames and lead-in as the encoded track, so both tracks in
    // the file carry one piece.
    const std::vector<std::uint8_t> stream = buildStream(frames, HeaderLeadIn);

    BenchMusic music;
    music.seconds = PieceSeconds;
    // The process id in the name keeps concurrent runs from writing the same file.
    music.bundlePath = (std::filesystem::temp_directory_path() /
                        ("zelvor-bench-" + std::to_string(getpid()) + ".bun"))
                           .string();
    std::vector<std::uint8_t> image = track.bytes;
    // The raw track starts right where the encoded track's bytes end.
    music.rawTrackOffset = static_cast<std::uint32_t>(image.size());
    const std::vector<std::uint8_t> raw = rawTrack(stream);
    image.insert(image.end(), raw.begin(), raw.end());

    std::FILE* const file = std::fopen(music.bundlePath.c_str(), "wb");
    if (file == nullptr || std::fwrite(image.data(), 1, image.size(), file) != image.size()) {
        std::fprintf(stderr, "cannot write %s\n", music.bundlePath.c_str());
        std::exit(1);
    }
    std::fclose(file);
    std::atexit([] { std::filesystem::remove(benchMusic().bundlePath); });

    // The stored blocks, straight from the table the player loads.
    loadBenchTrack(music.bundlePath, 0);
    for (std::int32_t b = 0; b < TestReader.track.blocks.count; ++b) {
        // The encoded track sits at offset 0 of the image, so each block's absolute offset indexes
        // the in-memory image directly.
        const auto at = static_cast<std::size_t>(TestReader.track.blocks.absoluteOffset[b]);
        const auto size = static_cast<std::size_t>(TestReader.track.blocks.storedSize[b]);
        music.blocks.push_back(
            {TestReader.track.blocks.codec[b],
             std::vector<std::uint8_t>(image.begin() + at, image.begin() + at + size)});
    }
    return music;
}

} // namespace

const BenchMusic& benchMusic() {
    // Initialised on the first call only; later calls return the same music without encoding or
    // writing again.
    static const BenchMusic Music = makeMusic();
    return Music;
}

void openBenchTrack(std::uint32_t offset) {
    loadBenchTrack(benchMusic().bundlePath, offset);
}
