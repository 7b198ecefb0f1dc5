/*
 * Finds the loudness of each visible track of a bundle and of the album. The figures come from
 * those kept for the bundle when loadBundleLoudness finds them, else they are measured on worker
 * threads. The workers share one Measuring: they claim track numbers from a single atomic counter,
 * write only the meter and result at that number, and count finished tracks and live threads. The
 * calling thread polls those counts to draw progress before it joins the workers. The figures are
 * saved only when every track was measured.
 */
#include "tools/zelvor-export/album_loudness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "bundle/catalogue.h"
#include "platform/console_text.h"
#include "tools/common/loudness.h"
#include "tools/common/loudness_cache.h"
#include "tools/common/track_survey.h"

namespace {

// The tracks being measured: each thread takes the next one not begun and
// measures it into its own place, its meter started and fed on that thread.
struct Measuring {
    std::string bundlePath;
    // Indexed by track number; each slot is touched only by the thread that claimed that number.
    std::vector<LoudnessMeter> meters;
    std::vector<Loudness> tracks;
    std::atomic<std::int32_t> nextStart{0};
    std::atomic<std::int32_t> done{0};
    // A thread that cannot open the bundle takes no track: the others
    // measure them, and the figures are not kept when some stay unmeasured.
    std::atomic<std::int32_t> running{0};
};

// The post-increment hands each number to exactly one thread, so every number below count is
// claimed once. running is decremented on every path, including a bundle that will not open,
// because the progress loop waits for it to reach zero.
void measureTracks(Measuring& measuring) {
    OpenBundle bundle;
    std::string error;
    if (openBundle(bundle, measuring.bundlePath, error)) {
        // A reader of this thread's own, as the rows require one per thread.
        const auto reader = std::make_unique<StreamReader>();
        const auto count = static_cast<std::int32_t>(measuring.tracks.size());
        for (std::int32_t number = measuring.nextStart++; number < count;
             number = measuring.nextStart++) {
            const auto at = static_cast<std::size_t>(number);
            measuring.tracks[at] =
                measureRow(*reader, bundle, rowOfNumber(number), SampleRate, measuring.meters[at]);
            ++measuring.done;
        }
        closeBundle(bundle);
    }
    --measuring.running;
}

constexpr auto ProgressInterval = std::chrono::milliseconds(40);

} // namespace

void measureAlbum(const std::string& bundlePath, AlbumTags& album, bool progress,
                  std::int32_t jobs) {
    const LoudnessKey key = loudnessKey(bundlePath);
    BundleLoudness kept;
    if (loadBundleLoudness(key, kept)) {
        album.tracks = kept.tracks;
        album.album = kept.album;
        return;
    }
    const std::int32_t count = visibleCount();
    Measuring measuring;
    measuring.bundlePath = bundlePath;
    measuring.meters.resize(static_cast<std::size_t>(count));
    measuring.tracks.assign(static_cast<std::size_t>(count), Loudness{});
    const std::int32_t threadCount = std::clamp(jobs, 1, count);
    measuring.running.store(threadCount);
    std::vector<std::thread> threads;
    for (std::int32_t i = 0; i < threadCount; ++i) {
        try {
            threads.emplace_back(measureTracks, std::ref(measuring));
        } catch (const std::system_error&) {
            // No more threads now: those started measure every track.
            measuring.running -= threadCount - i;
            break;
        }
    }
    // With no thread at all, the caller measures every track itself. running was brought to 0
    // above and is set to 1 for measureTracks to decrement.
    if (threads.empty()) {
        measuring.running.store(1);
        measureTracks(measuring);
    }
    if (progress) {
        for (std::int32_t shown = -1; measuring.running.load() > 0;) {
            const std::int32_t done = measuring.done.load();
            if (done != shown) {
                shown = done;
                // Shows the track in progress, done + 1, but never beyond count.
                printText(stderr, "\rMeasuring loudness %d/%d", std::min(done + 1, count), count);
            }
            std::this_thread::sleep_for(ProgressInterval);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (progress) {
        // Overwrites the progress line with 32 blanks and returns to its start.
        printText(stderr, "\r%*s\r", 32, "");
    }
    // done counts the measured tracks. A thread that could not open the bundle therefore does not
    // stop the save, as long as the others took every track.
    const bool whole = measuring.done.load() == count;
    album.tracks = measuring.tracks;
    // The album figure is taken from the meters before they are stopped.
    album.album = albumLoudness(measuring.meters);
    for (LoudnessMeter& meter : measuring.meters) {
        stopMeter(meter);
    }
    if (whole) {
        std::string error;
        static_cast<void>(saveBundleLoudness(key, {album.tracks, album.album}, error));
    }
}
