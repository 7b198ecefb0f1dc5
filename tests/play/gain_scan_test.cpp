// zelvor-play's loudness thread: the figures it hands over are the ones
// measured directly, in the order asked; it runs below the player's
// priority; it stops within a batch when told to and leaves no thread
// behind; and it can be begun again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bundle/catalogue.h"
#include "stream/stream_reader.h"
#include "tests/play/play_support.h"
#include "tests/support/suite_setup.h"
#include "tools/zelvor-play/gain_scan.h"
#include "tools/zelvor-play/pcm_output.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto Rate = static_cast<std::int32_t>(SampleRate);

// The measuring threads of this process, by their ids.
std::vector<pid_t> scanThreads() {
    std::vector<pid_t> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == GainScanThreadName) {
            ids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return ids;
}

// Figures as the player takes them: woken by the descriptor, until the last.
// False when the descriptor stays quiet for seconds.
bool takeUntilFinished(GainScan& scan, std::vector<GainFigure>& figures, int seconds = 20) {
    for (;;) {
        pollfd fd{scan.wake, POLLIN, 0};
        if (poll(&fd, 1, seconds * 1000) != 1) {
            return false;
        }
        if (takeGainFigures(scan, figures)) {
            return true;
        }
    }
}

// The figures of a whole scan, measured here, one track after another.
std::vector<GainFigure> measuredDirectly(const std::string& path,
                                         const std::vector<std::int32_t>& order) {
    OpenBundle bundle;
    std::string error;
    EXPECT_TRUE(openBundle(bundle, path, error)) << error;
    const auto reader = std::make_unique<StreamReader>();
    std::vector<LoudnessMeter> meters(static_cast<std::size_t>(visibleCount()));
    std::vector<GainFigure> figures;
    for (const std::int32_t number : order) {
        figures.push_back({false, number,
                           measureRow(*reader, bundle, rowOfNumber(number), Rate,
                                      meters[static_cast<std::size_t>(number)])});
    }
    figures.push_back({true, 0, albumLoudness(meters)});
    for (LoudnessMeter& meter : meters) {
        stopMeter(meter);
    }
    closeBundle(bundle);
    return figures;
}

std::string describe(const GainFigure& figure) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %d: %d %.17g %.17g", figure.album ? "album" : "track",
                  figure.number, figure.loudness.measured ? 1 : 0, figure.loudness.integrated,
                  figure.loudness.peak);
    return text;
}

std::vector<std::string> described(const std::vector<GainFigure>& figures) {
    std::vector<std::string> lines;
    for (const GainFigure& figure : figures) {
        lines.push_back(describe(figure));
    }
    return lines;
}

// A ByteSource over another that counts the reads and, at one of them,
// sets a stop flag.
struct CountedSource {
    ByteSource inner{};
    std::int32_t reads = 0;
    std::int32_t stopAt = -1;
    std::atomic<bool>* stop = nullptr;
};

std::size_t readCounted(const ByteSource& source, std::int64_t position, std::uint8_t* buffer,
                        std::size_t size) {
    auto& counted = *static_cast<CountedSource*>(source.context);
    if (++counted.reads == counted.stopAt) {
        counted.stop->store(true);
    }
    return readSourceAt(counted.inner, position, buffer, size);
}

class PlayGainScan : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] {
            Directory = makeTempDir();
            Short = makePlayBundle(Directory, {1.0, 1.2, 0.8}).path;
            Full = makeFullBundle(Directory);
        });
    }
    static void TearDownTestSuite() { fs::remove_all(Directory); }
    void SetUp() override { ASSERT_EQ(SetUpError, ""); }

    static std::string SetUpError;
    static std::string Directory;
    static std::string Short; // tracks 0 to 2 only
    static std::string Full;  // every track
};
std::string PlayGainScan::SetUpError;
std::string PlayGainScan::Directory;
std::string PlayGainScan::Short;
std::string PlayGainScan::Full;

// Every figure is the one measured here, bit for bit, handed in the order
// the player asked for: the tracks named first (each once, numbers that are
// no track passed over), then the rest by number, then the album.
TEST_F(PlayGainScan, HandsTheFiguresMeasuredDirectlyInTheOrderAsked) {
    const std::vector<std::int32_t> first = {2, 0, 2, 62, -1};
    std::vector<std::int32_t> order = {2, 0, 1};
    for (std::int32_t number = 3; number < visibleCount(); ++number) {
        order.push_back(number);
    }
    for (const std::string& bundle : {Short, Full}) {
        SCOPED_TRACE(bundle);
        GainScan scan;
        ASSERT_TRUE(startGainScan(scan, bundle, first));
        std::vector<GainFigure> figures;
        ASSERT_TRUE(takeUntilFinished(scan, figures)) << "the descriptor stayed quiet";
        stopGainScan(scan);
        EXPECT_EQ(described(figures), described(measuredDirectly(bundle, order)));
        EXPECT_TRUE(scanThreads().empty());
    }
    // The tracks the short bundle holds measure; the others do not.
    const std::vector<GainFigure> figures = measuredDirectly(Short, order);
    EXPECT_TRUE(figures[0].loudness.measured && figures[1].loudness.measured &&
                figures[2].loudness.measured && figures.back().loudness.measured);
    EXPECT_FALSE(figures[3].loudness.measured);
}

// A bundle that does not open: the scan ends with no figure, and the
// tracks play without gain.
TEST_F(PlayGainScan, ABundleThatDoesNotOpenEndsWithoutFigures) {
    GainScan scan;
    ASSERT_TRUE(startGainScan(scan, Directory + "/missing.bun", {0}));
    std::vector<GainFigure> figures;
    ASSERT_TRUE(takeUntilFinished(scan, figures));
    stopGainScan(scan);
    EXPECT_TRUE(figures.empty()) << described(figures).front();
}

// Stopped in the middle, the thread is gone when stopping returns, the
// figures it had not handed over are never handed, and the same scan can
// be begun again and measures everything. While it runs, it runs at nice
// 19, and the player's thread keeps its own priority.
TEST_F(PlayGainScan, StoppedInTheMiddleItLeavesNoThreadAndCanBeginAgain) {
    const int ownNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    GainScan scan;
    ASSERT_TRUE(startGainScan(scan, Full, {5}));
    // The first figure: the thread is at work, with 61 tracks to go.
    std::vector<GainFigure> figures;
    pollfd fd{scan.wake, POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 20000), 1);
    const bool finished = takeGainFigures(scan, figures);
    const std::vector<pid_t> workers = scanThreads();
    ASSERT_EQ(workers.size(), 1u) << "no thread at work";
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(workers[0])), 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), ownNice);

    const auto asked = Clock::now();
    stopGainScan(scan);
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_TRUE(scanThreads().empty());
    EXPECT_LT(took, 2.0) << "the thread was slow to stop";
    EXPECT_FALSE(finished);
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures.front().number, 5);
    EXPECT_LT(figures.size(), static_cast<std::size_t>(visibleCount()));
    // Nothing more arrives from the scan that was stopped.
    const std::size_t taken = figures.size();
    EXPECT_FALSE(takeGainFigures(scan, figures));
    EXPECT_EQ(figures.size(), taken);

    std::vector<GainFigure> again;
    ASSERT_TRUE(startGainScan(scan, Full, {}));
    ASSERT_TRUE(takeUntilFinished(scan, again));
    stopGainScan(scan);
    EXPECT_EQ(again.size(), static_cast<std::size_t>(visibleCount()) + 1);
    EXPECT_TRUE(again.back().album && again.back().loudness.measured);
}

// The stop is looked at between batches: a track stops within a batch of
// the flag, far from its end, and gives no figure (a part of a track is not
// its loudness).
TEST_F(PlayGainScan, MeasuringStopsWithinABatchOfTheFlag) {
    OpenBundle bundle;
    std::string error;
    ASSERT_TRUE(openBundle(bundle, Full, error)) << error;
    const auto reader = std::make_unique<StreamReader>();
    std::atomic<bool> stop{false};
    CountedSource counted{bundle.bytes};
    OpenBundle through = bundle;
    through.bytes = {readCounted, &counted, bundle.bytes.size};

    LoudnessMeter meter;
    const Loudness whole = measureRow(*reader, through, rowOfNumber(0), Rate, meter, &stop);
    ASSERT_TRUE(whole.measured);
    const std::int32_t allReads = counted.reads;
    // 4 s of frames, by batches of SampleBatchSize samples.
    const std::int32_t batches = 4 * Rate * 2 / SampleBatchSize + 1;
    ASSERT_GE(allReads, batches) << "fewer reads than batches: the test cannot tell";

    for (const std::int32_t stopAt : {allReads / 4, allReads / 2}) {
        SCOPED_TRACE("stop at read " + std::to_string(stopAt) + " of " + std::to_string(allReads));
        stop = false;
        counted.reads = 0;
        counted.stopAt = stopAt;
        counted.stop = &stop;
        const Loudness part = measureRow(*reader, through, rowOfNumber(0), Rate, meter, &stop);
        EXPECT_FALSE(part.measured);
        EXPECT_EQ(meter.state, nullptr) << "the meter of a stopped track is let go";
        // The batch in hand is finished, no more.
        EXPECT_LE(counted.reads, stopAt + 2 * (allReads / batches + 1));
    }
    stopMeter(meter);
    closeBundle(bundle);
}

} // namespace
