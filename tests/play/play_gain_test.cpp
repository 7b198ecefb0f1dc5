// zelvor-play's loudness matching: the samples it plays are the tracks'
// samples scaled by the ReplayGain 2.0 gain (track or album) that the shared
// loudness module gives, the figures are cached per bundle, and a damaged
// cache is not believed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "encoder/synth.h"
#include "encoder/track_encode.h"
#include "tests/play/play_support.h"
#include "tests/support/suite_setup.h"
#include "tools/common/loudness.h"
#include "tools/zelvor-play/gain_scan.h"

namespace {

namespace fs = std::filesystem;

// The gain the player is to use: to -18 LUFS, the peak kept within full
// scale.
double expectedGain(const Loudness& loudness) {
    double gain = loudness.measured ? gainTo(ReplayGainReference, loudness) : 0.0;
    return loudness.peak > 0 ? std::min(gain, -20.0 * std::log10(loudness.peak)) : gain;
}

std::size_t filesIn(const std::string& folder) {
    std::error_code failure;
    std::size_t count = 0;
    for (auto entry = fs::directory_iterator(folder, failure); entry != fs::directory_iterator();
         entry.increment(failure)) {
        ++count;
    }
    return count;
}

// Whether a process has its measuring thread, from /proc/PID/task.
bool measuring(pid_t pid) {
    std::error_code failure;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto entry = fs::directory_iterator(tasks, failure); entry != fs::directory_iterator();
         entry.increment(failure)) {
        std::ifstream comm(entry->path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == GainScanThreadName) {
            return true;
        }
    }
    return false;
}

Samples scaled(const Samples& samples, double decibels) {
    const double factor = std::pow(10.0, decibels / 20.0);
    Samples out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [&](std::int16_t sample) {
        return static_cast<std::int16_t>(
            std::clamp<long>(std::lround(sample * factor), -32768, 32767));
    });
    return out;
}

// True when got is expected within one step of rounding everywhere.
bool within(const Samples& got, const Samples& expected, std::string& where) {
    if (got.size() != expected.size()) {
        where = "length " + std::to_string(got.size()) + " instead of " +
                std::to_string(expected.size());
        return false;
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::abs(got[i] - expected[i]) > 1) {
            where = "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " instead of " +
                    std::to_string(expected[i]);
            return false;
        }
    }
    return true;
}

class PlayGain : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] {
            Directory = makeTempDir();
            // Short tracks: a run that plays in real time takes 3 s.
            Bundle = makePlayBundle(Directory, {1.0, 1.2, 0.8});
            Full = makeFullBundle(Directory);
            std::vector<LoudnessMeter> meters(Bundle.tracks.size());
            for (std::size_t t = 0; t < Bundle.tracks.size(); ++t) {
                startMeter(meters[t], 22050, 2);
                meterSamples(meters[t], Bundle.tracks[t].data(), Bundle.tracks[t].size() / 2);
                TrackGains.push_back(expectedGain(meterLoudness(meters[t])));
            }
            AlbumGain = expectedGain(albumLoudness(meters));
            for (LoudnessMeter& meter : meters) {
                stopMeter(meter);
            }
        });
    }
    static void TearDownTestSuite() { fs::remove_all(Directory); }
    void SetUp() override {
        ASSERT_EQ(SetUpError, "");
        capture = Directory + "/played.raw";
        fs::remove_all(cacheHomeFor(capture));
    }
    Samples played() { return samplesFromBytes(readFile(capture)); }

    // The track's samples as each track's expected gain leaves them.
    Samples expected(const std::vector<int>& tracks, const std::vector<double>& gains) {
        std::vector<Samples> pieces;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            pieces.push_back(scaled(Bundle.tracks[static_cast<std::size_t>(tracks[i])], gains[i]));
        }
        return joined(pieces);
    }

    // The cache files written for the bundle.
    std::vector<fs::path> cacheFiles() {
        std::vector<fs::path> files;
        std::error_code failure;
        for (const auto& entry :
             fs::directory_iterator(cacheHomeFor(capture) + "/zelvortrack", failure)) {
            files.push_back(entry.path());
        }
        return files;
    }

    // A run in real time: long enough for the bundle to be measured, so
    // that the cache is written when it ends.
    void playInRealTime(const std::vector<std::string>& arguments) {
        PtySession session = startPaced(arguments, capture, false);
        const int status = finishSession(session, 20);
        closeTerminal(session);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << session.screen;
    }

    static std::string SetUpError;
    static std::string Directory;
    static PlayBundle Bundle;
    static std::string Full; // a track in every row: measured for a while
    static std::vector<double> TrackGains;
    static double AlbumGain;
    std::string capture;
};
std::string PlayGain::SetUpError;
std::string PlayGain::Directory;
PlayBundle PlayGain::Bundle;
std::string PlayGain::Full;
std::vector<double> PlayGain::TrackGains;
double PlayGain::AlbumGain = 0;

TEST_F(PlayGain, TheFiguresDifferEnoughToTell) {
    // Otherwise the tests below could not tell track from album gain, or
    // either from none, beyond a step of rounding.
    for (std::size_t t = 0; t < Bundle.tracks.size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const Samples& own = Bundle.tracks[t];
        std::string where;
        EXPECT_FALSE(within(scaled(own, TrackGains[t]), scaled(own, AlbumGain), where));
        EXPECT_FALSE(within(scaled(own, TrackGains[t]), own, where));
        EXPECT_FALSE(within(scaled(own, AlbumGain), own, where));
    }
}

// The first run measures while it plays. In track mode its first track is
// measured before it begins and plays at its gain; every other track either
// without gain or with the whole of its gain (never a change within a
// track), and the cache is written. A second run has the figures at once:
// every track, the first too, is scaled by its gain, in each mode.
TEST_F(PlayGain, MeasuredWhilePlayingThenCachedForEveryMode) {
    const std::vector<int> tracks = {0, 1, 2};
    playInRealTime({"--gain", "track", Bundle.path, "0", "1", "2"});
    const Samples first = played();
    std::size_t at = 0;
    for (const int track : tracks) {
        SCOPED_TRACE("track " + std::to_string(track));
        const Samples& own = Bundle.tracks[static_cast<std::size_t>(track)];
        ASSERT_LE(at + own.size(), first.size());
        const Samples got(first.begin() + static_cast<std::ptrdiff_t>(at),
                          first.begin() + static_cast<std::ptrdiff_t>(at + own.size()));
        std::string where;
        const bool gained =
            within(got, scaled(own, TrackGains[static_cast<std::size_t>(track)]), where);
        EXPECT_TRUE(track == 0 ? gained : (got == own || gained)) << where;
        at += own.size();
    }
    EXPECT_EQ(at, first.size());
    ASSERT_EQ(cacheFiles().size(), 1u);

    const double g0 = TrackGains[0];
    const double g1 = TrackGains[1];
    const double g2 = TrackGains[2];
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<int> tracks;
        std::vector<double> gains;
    } cases[] = {
        {"track", {"--gain", "track", Bundle.path, "0", "1", "2"}, tracks, {g0, g1, g2}},
        {"album",
         {"--gain", "album", Bundle.path, "2", "0", "1"},
         {2, 0, 1},
         {AlbumGain, AlbumGain, AlbumGain}},
        // The same album gain whichever tracks are queued.
        {"album of one", {"--gain", "album", Bundle.path, "1"}, {1}, {AlbumGain}},
        {"track repeated", {"--gain", "track", Bundle.path, "2", "2"}, {2, 2}, {g2, g2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runPlayer(c.arguments, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string where;
        EXPECT_TRUE(within(played(), expected(c.tracks, c.gains), where)) << where;
    }
    // Off leaves every sample as the bundle holds it, even with figures.
    const ProgramRun off = runPlayer({"--gain", "off", Bundle.path, "0", "1", "2"}, capture);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_TRUE(played() == joined(Bundle.tracks));

    // The status line shows the gain the track heard plays at.
    char shown[32];
    std::snprintf(shown, sizeof shown, "   %+.1f dB", g2);
    PtySession session = startPaced({"--gain", "track", Bundle.path, "2"}, capture, false);
    EXPECT_TRUE(waitForStatus(session, shown, 5)) << statusNow(session);
    EXPECT_EQ(finishSession(session, 10), 0);
    closeTerminal(session);

    // Without --gain: album in order, track when shuffled.
    const std::vector<std::string> environment = {
        "ALSA_CONFIG_PATH=" ZELVOR_CAPTURE_CONF, "ZELVOR_CAPTURE_FILE=" + capture,
        "XDG_STATE_HOME=" + stateHomeFor(capture), "XDG_CACHE_HOME=" + cacheHomeFor(capture)};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        double gain;
    } defaults[] = {
        {"in order", {Bundle.path, "1"}, AlbumGain},
        {"shuffled", {"--shuffle", Bundle.path, "1"}, g1},
    };
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.name);
        const ProgramRun run = runProgram(ZELVOR_PLAY, d.arguments, {environment, 60});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string where;
        EXPECT_TRUE(within(played(), expected({1}, {d.gain}), where)) << where;
    }
}

// A first run in album mode cannot wait for the whole bundle to be
// measured: its first track plays without gain, and it says so in one line
// (none with --quiet, nor when nothing can play); in track mode there is
// nothing to say.
TEST_F(PlayGain, AFirstRunSaysWhatPlaysWithoutGain) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {"album",
         {"--gain", "album", Bundle.path, "1", "2"},
         "zelvor-play: the album's loudness is measured while it plays: track 1 (Abbey (Crypt)) "
         "plays without gain\n"},
        {"album, quiet", {"-q", "--gain", "album", Bundle.path, "1", "2"}, ""},
        {"track", {"--gain", "track", Bundle.path, "1", "2"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cacheHomeFor(capture));
        const ProgramRun run = runPlayer(c.arguments, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.says);
        const Samples& own = Bundle.tracks[1];
        const Samples got = played();
        ASSERT_GE(got.size(), own.size());
        const Samples first(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(own.size()));
        std::string where;
        EXPECT_TRUE(std::string(c.name) == "track"
                        ? within(first, scaled(own, TrackGains[1]), where)
                        : first == own)
            << where;
    }
    // Nothing to play through: only that is said.
    fs::remove_all(cacheHomeFor(capture));
    const ProgramRun none = runPlayer({"--gain", "album", Bundle.path, "1"}, capture,
                                      {"ALSA_CONFIG_PATH=" ZELVOR_NO_DEVICE_CONF});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err.find("loudness"), std::string::npos) << none.err;
}

// Quitting while the bundle is measured, in every way out, ends at once:
// the measuring thread stops in the middle, no cache is written (nor a part
// of one), and the position is kept as always. A signal is the loop's to
// take, never the thread's, which would end the player there and then.
TEST_F(PlayGain, QuittingWhileMeasuringEndsAtOnceWithoutACache) {
    const struct {
        const char* name;
        std::string keys;
        int signal; // sent to the player
        int diesBy; // the signal it ends by; 0: exit status 0
    } cases[] = {
        {"q", "q", 0, 0},
        {"Ctrl-C", "\x03", 0, SIGINT},
        {"SIGTERM", "", SIGTERM, SIGTERM},
        {"SIGHUP", "", SIGHUP, SIGHUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cacheHomeFor(capture));
        fs::remove_all(stateHomeFor(capture));
        PtySession session = startPaced({"--gain", "album", Full, "0"}, capture, false);
        ASSERT_GT(session.pid, 0);
        ASSERT_TRUE(waitForStatus(session, "[ 0]", 5)) << session.screen;
        // The measuring thread at work beside the player's.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!measuring(session.pid) && std::chrono::steady_clock::now() < until) {
            readScreen(session, 1);
        }
        ASSERT_TRUE(measuring(session.pid)) << "no measuring thread";
        const auto asked = std::chrono::steady_clock::now();
        if (!c.keys.empty()) {
            ASSERT_EQ(write(session.master, c.keys.data(), c.keys.size()),
                      static_cast<ssize_t>(c.keys.size()));
        }
        if (c.signal != 0) {
            kill(session.pid, c.signal);
        }
        const int status = finishSession(session, 10);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        if (c.diesBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.diesBy) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_LT(took, 1.0) << "slow to end while measuring";
        EXPECT_EQ(terminalSettingsLeftOff(session), "");
        EXPECT_TRUE(cacheFiles().empty()) << cacheFiles().front();
        EXPECT_EQ(filesIn(stateHomeFor(capture) + "/zelvor-play"), 1u) << "no position kept";
        closeTerminal(session);
    }
}

// A cache that is damaged anywhere gives no figure: the first track plays
// without gain, as on a first run, and the file is written again, whole,
// for the next run.
TEST_F(PlayGain, ADamagedCacheIsIgnoredAndWrittenAgain) {
    playInRealTime({"--gain", "album", Bundle.path, "2"});
    ASSERT_EQ(cacheFiles().size(), 1u);
    const fs::path file = cacheFiles()[0];
    const Bytes wholeBytes = readFile(file.string());
    const std::string whole(wholeBytes.begin(), wholeBytes.end());
    const std::size_t digit = whole.find("track 1 1 ") + 10;
    ASSERT_NE(digit, std::string::npos + 10);
    std::string changed = whole;
    changed[digit] = changed[digit] == '-' ? '1' : (changed[digit] == '9' ? '8' : '9');
    const struct {
        const char* name;
        std::string text;
    } damages[] = {
        {"a figure changed", changed},
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"empty", ""},
        {"another bundle's",
         [&] {
             std::string other = whole;
             other[other.find("bundle ") + 7] ^= 1;
             return other;
         }()},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        writeFile(file.string(), Bytes(d.text.begin(), d.text.end()));
        const ProgramRun run = runPlayer({"--gain", "album", Bundle.path, "0"}, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        // Measured again, as on a first run.
        EXPECT_EQ(run.err, "zelvor-play: the album's loudness is measured while it plays: track 0 "
                           "(Abbey (Cloister)) plays without gain\n");
        EXPECT_TRUE(played() == Bundle.tracks[0]) << "the first track was gained";
    }
    // Measured again while playing, the file is whole once more.
    playInRealTime({"--gain", "album", Bundle.path, "2"});
    EXPECT_TRUE(readFile(file.string()) == wholeBytes);
    const ProgramRun run = runPlayer({"--gain", "album", Bundle.path, "0"}, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string where;
    EXPECT_TRUE(within(played(), expected({0}, {AlbumGain}), where)) << where;
}

// zelvor-export measures the figures the player measures and keeps them in
// the same file, byte for byte: whichever measured the bundle first, the
// other takes its figures as its own.
TEST_F(PlayGain, ZelvorExportKeepsTheSameFiguresInTheSameFile) {
    playInRealTime({"--gain", "track", Bundle.path, "2"});
    ASSERT_EQ(cacheFiles().size(), 1u);
    const fs::path playerCache = cacheFiles()[0];
    const std::string exportCache = Directory + "/export-cache";
    fs::remove_all(exportCache);
    const ProgramRun exported =
        runProgram(ZELVOR_EXPORT, {"export", Bundle.path, "0", "-o", Directory + "/exported"},
                   {{"XDG_CACHE_HOME=" + exportCache}, 60});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const fs::path kept = exportCache + "/zelvortrack/" + playerCache.filename().string();
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_TRUE(readFile(kept.string()) == readFile(playerCache.string()));
}

// A quiet track with one loud moment: its loudness asks for far more gain
// than its peak allows. It plays at the gain that takes the peak to full
// scale, and not a step of rounding beyond it.
TEST_F(PlayGain, ClampedSoThatThePeakStaysWithinFullScale) {
    std::vector<StereoValue> frames = synthesisePiece(4, 1.0, false);
    for (StereoValue& frame : frames) {
        frame.left = static_cast<std::uint16_t>(SilenceValue + (frame.left - SilenceValue) / 32);
        frame.right = static_cast<std::uint16_t>(SilenceValue + (frame.right - SilenceValue) / 32);
    }
    // Half of full scale.
    frames[frames.size() / 2] = {SilenceValue + 1024, SilenceValue - 1024};
    EncodedTrack track{};
    std::string error;
    ASSERT_TRUE(encodeTrack(frames, HeaderLeadIn, track, error)) << error;
    const std::string bundle = Directory + "/quiet.bun";
    writeRows(bundle, {{0, track.bytes}});

    const ProgramRun off = runPlayer({"--gain", "off", bundle, "0"}, capture);
    ASSERT_EQ(off.status, 0) << off.err;
    const Samples own = played();
    LoudnessMeter meter;
    startMeter(meter, 22050, 2);
    meterSamples(meter, own.data(), own.size() / 2);
    const Loudness loudness = meterLoudness(meter);
    stopMeter(meter);
    ASSERT_TRUE(loudness.measured);
    const double limit = -20.0 * std::log10(loudness.peak);
    ASSERT_GT(gainTo(ReplayGainReference, loudness), limit + 6) << "the peak does not limit";

    playInRealTime({"--gain", "track", bundle, "0"});
    const ProgramRun run = runPlayer({"--gain", "track", bundle, "0"}, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    const Samples got = played();
    std::string where;
    EXPECT_TRUE(within(got, scaled(own, limit), where)) << where;
    const auto [low, high] = std::minmax_element(got.begin(), got.end());
    EXPECT_GE(std::max(-*low, +*high), 32760);
}

} // namespace
