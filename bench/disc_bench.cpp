// A whole track fetched and decoded from the bundle file and from the same
// bundle inside CD images (cooked ISO 9660, raw Mode 1 BIN/CUE, raw Mode 2
// Form 1 BIN), opened as the player opens them: the cost of reading through
// an image's extent against reading the file.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_music.h"
#include "bundle/fetch_block.h"
#include "bundle/track.h"
#include "media/bundle_source.h"
#include "tests/support/test_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t DataSize = 2048;
constexpr std::size_t RawSize = 2352;

std::vector<char> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image in raw sectors: sync, header, the data, zero correction fields.
void widen(const fs::path& from, const fs::path& to, int mode) {
    const std::vector<char> cooked = readAll(from);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> frame(RawSize);
    for (std::size_t sector = 0; sector < cooked.size() / DataSize; ++sector) {
        std::fill(frame.begin(), frame.end(), '\0');
        std::fill(frame.begin() + 1, frame.begin() + 11, '\xFF');
        frame[15] = static_cast<char>(mode);
        std::size_t data = 16;
        if (mode == 2) {
            frame[18] = frame[22] = 0x08;
            data = 24;
        }
        std::copy_n(cooked.begin() + static_cast<std::ptrdiff_t>(sector * DataSize), DataSize,
                    frame.begin() + static_cast<std::ptrdiff_t>(data));
        out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    }
}

// The places of the benchmark's bundle: the file, then the images.
const std::vector<std::string>& sources() {
    static const std::vector<std::string> Sources = [] {
        const fs::path bundle = benchMusic().bundlePath;
        const fs::path folder = bundle.string() + ".disc";
        fs::create_directories(folder / "root" / "ZELVOR");
        fs::copy_file(bundle, folder / "root" / "ZELVOR" / "ZELVORMUSIC.BUN",
                      fs::copy_options::overwrite_existing);
        const std::string iso = (folder / "disc.iso").string();
        const std::string make =
            "genisoimage -quiet -J -R -o '" + iso + "' '" + (folder / "root").string() + "'";
        if (std::system(make.c_str()) != 0) {
            std::fprintf(stderr, "genisoimage failed\n");
            std::exit(1);
        }
        widen(iso, folder / "mode1.bin", 1);
        std::ofstream(folder / "mode1.cue")
            << "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
        widen(iso, folder / "mode2.bin", 2);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(benchMusic().bundlePath + ".disc", ignored);
        });
        return std::vector<std::string>{bundle.string(), iso, (folder / "mode1.cue").string(),
                                        (folder / "mode2.bin").string()};
    }();
    return Sources;
}

// state.range(0): 0 the bundle file, 1 the ISO image, 2 raw Mode 1 through
// its cue sheet, 3 a raw Mode 2 Form 1 .bin alone.
void BM_WholeTrackFrom(benchmark::State& state) {
    const std::string& source = sources()[static_cast<std::size_t>(state.range(0))];
    std::array<std::uint8_t, StreamBlockSize> destination{};
    std::int64_t delivered = 0;
    for (auto _ : state) {
        const BundleSource opened = openBundleSource(source.c_str());
        if (opened.file == nullptr ||
            loadTrack(TestReader.track, bundleBytes(opened), 0).outcome != TrackLoad::Loaded) {
            state.SkipWithError("cannot open the track");
            return;
        }
        for (BlockFetch fetch = fetchNextBlock(TestReader.track, TestDecoder, destination);
             fetch.status == 0;
             fetch = fetchNextBlock(TestReader.track, TestDecoder, destination)) {
            delivered += fetch.delivered;
        }
        benchmark::DoNotOptimize(destination.data());
        std::fclose(opened.file);
        TestReader.track.source = {};
    }
    state.SetBytesProcessed(delivered);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(delivered) * PcmBytesPerStreamByte / PcmBytesPerSecond,
        benchmark::Counter::kIsRate);
}

// The opening alone (finding the bundle, loading the block table), the
// part of the cost that does not grow with the track's length.
void BM_OpenFrom(benchmark::State& state) {
    const std::string& source = sources()[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        const BundleSource opened = openBundleSource(source.c_str());
        if (opened.file == nullptr ||
            loadTrack(TestReader.track, bundleBytes(opened), 0).outcome != TrackLoad::Loaded) {
            state.SkipWithError("cannot open the track");
            return;
        }
        std::fclose(opened.file);
        TestReader.track.source = {};
    }
}

BENCHMARK(BM_OpenFrom)
    ->ArgName("source")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_WholeTrackFrom)
    ->ArgName("source")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
