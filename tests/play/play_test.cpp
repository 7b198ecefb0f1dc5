// zelvor-play run as a user runs it, its device a file: the samples that
// reach the device are the tracks' exports laid end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/play/play_support.h"
#include "tests/support/suite_setup.h"

namespace {

// The fixture builds one bundle for the whole suite, shared by every test. All runs write the
// device's samples to the same capture path, so played() reads only what the latest runPlayer left
// there.
class Play : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A failure while building is kept as text in SetUpError instead of ending the suite here;
        // SetUp then fails each test with it. An empty string means the bundle was built.
        SetUpError = suiteSetUpError([] {
            Directory = makeTempDir();
            // The tracks last 3.0 s, 3.37 s and 2.59 s. The later tests rely on these lengths: the
            // shown 00:03 and 00:02, the start 9:00 lying past every track, and a cut of 3000
            // bytes falling inside track 2.
            Bundle = makePlayBundle(Directory, {3.0, 3.37, 2.59});
        });
    }
    // This removes the whole temporary folder, with the suite's bundle, the hand-made bundles and
    // the capture in it.
    static void TearDownTestSuite() { std::filesystem::remove_all(Directory); }
    void SetUp() override {
        ASSERT_EQ(SetUpError, "");
        // Every run in a test reuses this path, and each comparison assumes a run leaves only its
        // own samples there.
        capture = Directory + "/played.raw";
    }
    // Samples are stored two per frame, which is why the start cases below skip 2 * frame of them.
    Samples played() { return samplesFromBytes(readFile(capture)); }

    static std::string SetUpError;
    static std::string Directory;
    static PlayBundle Bundle;
    std::string capture;
};
std::string Play::SetUpError;
std::string Play::Directory;
PlayBundle Play::Bundle;

// The cases cover the natural order, a reversed pair and one track twice in a row. Each must reach
// the device as exactly the exports laid end to end.
TEST_F(Play, TracksFollowEachOtherWithNothingDroppedOrAdded) {
    const auto& t = Bundle.tracks;
    const struct {
        std::vector<std::string> tracks;
        Samples expected;
    } cases[] = {
        {{"0", "1", "2"}, joined({t[0], t[1], t[2]})},
        {{"2", "0"}, joined({t[2], t[0]})},
        {{"1", "1"}, joined({t[1], t[1]})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tracks));
        std::vector<std::string> arguments = {Bundle.path};
        arguments.insert(arguments.end(), c.tracks.begin(), c.tracks.end());
        const ProgramRun run = runPlayer(arguments, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        const Samples got = played();
        // The sizes are compared on their own so that a dropped or added stretch shows as a count,
        // not only as "the samples differ".
        EXPECT_EQ(got.size(), c.expected.size());
        EXPECT_TRUE(got == c.expected) << "the samples differ";
    }
}

TEST_F(Play, NotOnATerminalOneLinePerTrackAsItStarts) {
    const ProgramRun run = runPlayer({Bundle.path, "0", "2"}, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    // Lengths are shown in whole seconds. Track 0 (3.0 s) shows 00:03 and track 2 (2.59 s) shows
    // 00:02, so 2.59 is not rounded up.
    EXPECT_EQ(run.out, "[ 0] Abbey (Cloister)   00:03\n[ 2] Abbey (Bells)   00:02\n");
    EXPECT_EQ(run.err, "");
    // With -q the same run prints no track lines at all.
    const ProgramRun quiet = runPlayer({"-q", Bundle.path, "0", "2"}, capture);
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Play, StartBeginsTheFirstTrackAtThatFrame) {
    const auto& t = Bundle.tracks;
    const struct {
        const char* start;
        std::size_t frame;
    } cases[] = {{"0", 0}, {"1.5", 33075}, {"0:02", 44100}, {"0:00:01.0001", 22052}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const ProgramRun run = runPlayer({"--start", c.start, Bundle.path, "1", "2"}, capture);
        ASSERT_EQ(run.status, 0) << run.err;
        const Samples expected = joined(
            {Samples(t[1].begin() + static_cast<std::ptrdiff_t>(2 * c.frame), t[1].end()), t[2]});
        EXPECT_TRUE(played() == expected) << "the samples differ";
    }
    // Past the end of the first track: said in one line, and playing goes
    // on with the next.
    const ProgramRun past = runPlayer({"--start", "9:00", Bundle.path, "1", "2"}, capture);
    ASSERT_EQ(past.status, 0) << past.err;
    // The start is shown normalised as 09:00, and track 1's 3.37 s as 00:03.
    EXPECT_EQ(past.err, "zelvor-play: the start 09:00 lies past the end of track 1 (Abbey "
                        "(Crypt)), 00:03 long: playing from the track after it\n");
    EXPECT_TRUE(played() == t[2]);
    // Past the end of the last track: one line that says there is nothing
    // after it (after the line for a track skipped on the way), status 1.
    const struct {
        const char* name;
        std::vector<std::string> tracks;
        const char* before;
    } lastCases[] = {
        {"the only track", {"2"}, ""},
        {"a track the bundle does not hold after it", {"2", "40"}, "zelvor-play: track 40 ("},
    };
    for (const auto& c : lastCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--start", "9:00", Bundle.path};
        arguments.insert(arguments.end(), c.tracks.begin(), c.tracks.end());
        const ProgramRun run = runPlayer(arguments, capture);
        EXPECT_EQ(run.status, 1);
        const std::string last = "zelvor-play: the start 09:00 lies past the end of track 2 (Abbey "
                                 "(Bells)), 00:02 long: nothing after it to play\n";
        const std::string before = c.before;
        EXPECT_EQ(run.err.substr(0, before.size()), before) << run.err;
        ASSERT_GE(run.err.size(), last.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - last.size()), last) << run.err;
        // Counting newlines makes sure nothing else was written to stderr besides the expected one
        // or two lines.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), before.empty() ? 1 : 2)
            << run.err;
    }
}

TEST_F(Play, ADamagedTrackIsReportedInOneLineAndSkipped) {
    const std::string bundle = Directory + "/damaged.bun";
    // Row 1's blocks carry no tag. Row 3 keeps a valid encoding except for its first four bytes,
    // which copy_n overwrites with the four letters and no terminator.
    std::vector<TestBlock> noTag(3, TestBlock{patterned(8192, 4), 0});
    Bytes wrongMagic = encodedPiece(2, 1.0);
    std::copy_n("JUNK", 4, wrongMagic.begin());
    writeRows(bundle, {{0, encodedPiece(1, 3.0)},
                       {1, trackBytes(noTag)},
                       {2, encodedPiece(3, 2.59)},
                       {3, wrongMagic}});
    const ProgramRun run = runPlayer({bundle, "0", "1", "2", "3"}, capture);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "zelvor-play: track 1 (Abbey (Crypt)) skipped: missing \"DATA\": the first "
                       "block holds no \"DATA\" tag\n"
                       "zelvor-play: track 3 (Abbey 1) skipped: wrong header: the bytes 4a "
                       "55 4e 4b instead of \"COMP\"\n");
    // This comparison relies on rows 0 and 2 here giving the same exports as the suite bundle's
    // rows 0 and 2.
    EXPECT_TRUE(played() == joined({Bundle.tracks[0], Bundle.tracks[2]}));
    // A skipped track gets no line on stdout.
    EXPECT_EQ(run.out.find("Crypt"), std::string::npos) << run.out;

    // Nothing playable at all: status 1.
    const ProgramRun none = runPlayer({bundle, "1", "3"}, capture);
    // When every track asked for is skipped, the run ends with status 1, not 0.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("nothing to play"), std::string::npos) << none.err;
}

TEST_F(Play, ExitStatusesForWhatCannotBePlayed) {
    std::filesystem::create_directories(Directory + "/empty");
    // Status 1 is for a bundle or device that cannot be used. Status 2 is for a command line that
    // is wrong. Tracks run from 0 to 61, so 62 is refused.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        const char* says;
    } cases[] = {
        {"no bundle", {Directory + "/missing.bun"}, {}, 1, "missing.bun not found"},
        {"a folder without the bundle", {Directory + "/empty"}, {}, 1, "no zelvormusic.bun there"},
        {"no sound server and no device",
         {Bundle.path, "0"},
         {"ALSA_CONFIG_PATH=" ZELVOR_NO_DEVICE_CONF},
         1,
         "no sound server answers, and cannot open the audio device default"},
        {"an unknown device",
         {"-D", "nosuchpcm", Bundle.path, "0"},
         {},
         1,
         "cannot open the audio device nosuchpcm"},
        {"track 62", {Bundle.path, "62"}, {}, 2, "from 0 to 61"},
        {"track x", {Bundle.path, "x"}, {}, 2, "not 'x'"},
        {"a bad time", {"--start", "1:75", Bundle.path}, {}, 2, "--start"},
        // Seconds and minutes after the first field run to 59.
        {"sixty seconds", {"--start", "1:60", Bundle.path}, {}, 2, "--start"},
        {"sixty minutes", {"--start", "1:60:00", Bundle.path}, {}, 2, "--start"},
        {"an unknown option", {"--louder", Bundle.path}, {}, 2, "louder"},
        // Searched for in the current folder and on mounted media: none here.
        {"no bundle named", {}, {}, 1, "no zelvormusic.bun found"},
        {"--resume with tracks", {"--resume", Bundle.path, "0"}, {}, 2, "excludes --resume"},
        {"--resume with --start", {"--resume", "--start", "5", Bundle.path}, {}, 2, "excludes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runPlayer(c.arguments, capture, c.environment);
        EXPECT_EQ(run.status, c.status);
        // The message may be written to either stream, so both are searched together.
        EXPECT_NE((run.err + run.out).find(c.says), std::string::npos) << run.err << run.out;
    }
}

TEST_F(Play, ShufflePlaysEachTrackOnceInSomeOrder) {
    const auto& t = Bundle.tracks;
    const ProgramRun run = runPlayer({"--shuffle", Bundle.path, "0", "1", "2"}, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    const Samples got = played();
    std::vector<int> order = {0, 1, 2};
    bool found = false;
    // Permutations are tried in order until one matches the played samples. The loop stops with
    // order holding the matching arrangement, which the name checks below reuse.
    do {
        found = got == joined({t[static_cast<std::size_t>(order[0])],
                               t[static_cast<std::size_t>(order[1])],
                               t[static_cast<std::size_t>(order[2])]});
    } while (!found && std::next_permutation(order.begin(), order.end()));
    EXPECT_TRUE(found) << "not the three tracks each once, whole";
    // The lines name the tracks in the order played.
    const std::string names[] = {"Abbey (Cloister)", "Abbey (Crypt)", "Abbey (Bells)"};
    // find gives npos for a missing name, and npos compares greater than any position, so the
    // order checks catch a name that is absent.
    EXPECT_LT(run.out.find(names[order[0]]), run.out.find(names[order[1]])) << run.out;
    EXPECT_LT(run.out.find(names[order[1]]), run.out.find(names[order[2]])) << run.out;
}

TEST_F(Play, RepeatOfNothingPlayableEnds) {
    const std::string bundle = Directory + "/unplayable.bun";
    writeRows(bundle, {{0, trackBytes({})}, {1, trackBytes({TestBlock{patterned(100, 1), 0}})}});
    // With --repeat and no track playable, the run must still end, with status 1, instead of going
    // round again.
    const ProgramRun run = runPlayer({"--repeat", bundle, "0", "1"}, capture);
    EXPECT_EQ(run.status, 1);
    // Each reported once, not once per round.
    EXPECT_EQ(run.err,
              "zelvor-play: track 0 (Abbey (Cloister)) skipped: no blocks\n"
              "zelvor-play: track 1 (Abbey (Crypt)) skipped: missing \"DATA\": the first block "
              "holds no \"DATA\" tag\n"
              "zelvor-play: nothing to play\n");
}

TEST_F(Play, ListDevicesAsAplayListsThem) {
    // ALSA's own configuration, as on a user's machine.
    const ProgramRun aplay = runProgram("/usr/bin/aplay", {"-L"});
    const ProgramRun run = runProgram(ZELVOR_PLAY, {"--list-devices"});
    ASSERT_EQ(aplay.status, 0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, aplay.out);
    // A configuration that names no device with a description.
    const ProgramRun none = runPlayer({"--list-devices"}, capture);
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no playback device"), std::string::npos) << none.err;
}

TEST_F(Play, HelpNamesTheKeysAndVersionTheRelease) {
    const ProgramRun help = runPlayer({"--help"}, capture);
    EXPECT_EQ(help.status, 0);
    // The help must name each key, each option and the bus name.
    for (const char* text : {"space, p", "left, right", "down, up", "n, >", "b, <", "q, Escape",
                             "--shuffle", "--repeat", "--start", "--device", "--list-devices",
                             "org.mpris.MediaPlayer2.zelvorplay"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const ProgramRun version = runPlayer({"--version"}, capture);
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 checks that the output begins with "zelvor-play ".
    EXPECT_EQ(version.out.rfind("zelvor-play ", 0), 0u) << version.out;
}

TEST_F(Play, ABundleCutInsideATrackSaysWhereItEnds) {
    const Bytes whole = readFile(Bundle.path);
    const std::string cut = Directory + "/cut.bun";
    // Dropping the last 3000 bytes cuts into track 2, the last row in the bundle.
    writeFile(cut, Bytes(whole.begin(), whole.end() - 3000));
    const ProgramRun run = runPlayer({cut, "0", "1", "2"}, capture);
    ASSERT_EQ(run.status, 0) << run.err;
    // One line, the time where the sound stops and the track's whole length.
    const std::string start = "zelvor-play: track 2 (Abbey (Bells)) is cut short: the bundle ends ";
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
    EXPECT_TRUE(run.err.ends_with(" into its 00:02\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Played whole up to the cut.
    const Samples got = played();
    const Samples before = joined({Bundle.tracks[0], Bundle.tracks[1]});
    // Tracks 0 and 1 play whole, and then only part of track 2: more samples than the first two
    // tracks, fewer than all three.
    ASSERT_GT(got.size(), before.size());
    ASSERT_LT(got.size(), before.size() + Bundle.tracks[2].size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), got.begin()));
    EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(before.size()), got.end(),
                           Bundle.tracks[2].begin()));
}

TEST_F(Play, TracksTheBundleDoesNotHoldAreToldInOneLine) {
    // All 62 asked for, three there: the other 59 in one line.
    const ProgramRun all = runPlayer({Bundle.path}, capture);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "zelvor-play: 59 tracks skipped (3-61): the bundle ends, or holds zeros, "
                       "where they should be\n");
    EXPECT_TRUE(played() == joined(Bundle.tracks));
    // Named as they were skipped, runs of numbers shortened.
    const ProgramRun some = runPlayer({Bundle.path, "0", "40", "41", "42", "7", "50"}, capture);
    EXPECT_EQ(some.status, 0);
    EXPECT_EQ(some.err, "zelvor-play: 5 tracks skipped (40-42, 7, 50): the bundle ends, or holds "
                        "zeros, where they should be\n");
    EXPECT_TRUE(played() == Bundle.tracks[0]);

    // An empty bundle: one line, status 1.
    const std::string empty = Directory + "/empty.bun";
    // An empty file holds none of the tracks asked for, so the run ends with status 1.
    writeFile(empty, {});
    const ProgramRun none = runPlayer({empty}, capture);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "zelvor-play: " + empty + " holds none of the tracks asked for: nothing to play\n");
}

} // namespace
