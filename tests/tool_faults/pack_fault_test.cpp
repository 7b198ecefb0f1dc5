// zelvor-pack under faults: updates of one bundle at the same time, signals
// at any moment, leftovers of killed runs, symbolic links, FIFOs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/run_program.h"
#include "tests/support/test_survey.h"
#include "tests/tool_faults/tool_fault_support.h"
#include "tools/common/track_survey.h"

namespace {

// pieceBytes caches by seed and length, so every piece used with this value comes from the same
// cache entry.
constexpr double Seconds = 2.0; // every piece: synth:SEED:2

// The source spec zelvor-pack takes after "N="; for example, synth(7) gives "synth:7:2".
std::string synth(std::uint32_t seed) {
    return "synth:" + std::to_string(seed) + ":2";
}

// The bundle sits alone in music, so folderNames(music) shows every temporary file a run leaves
// beside it.
class PackFaults : public testing::Test {
  protected:
    void SetUp() override {
        directory = makeTempDir();
        music = directory + "/music";
        std::filesystem::create_directories(music);
        bundle = music + "/b.bun";
        errPath = directory + "/err.txt";
        nullOut = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    void TearDown() override {
        close(nullOut);
        std::filesystem::remove_all(directory);
    }

    // Returns without waiting; the caller reaps the child with finishTool.
    pid_t startPack(const std::vector<std::string>& arguments, const std::string& err) {
        return startTool(ZELVOR_PACK, arguments, nullOut, err);
    }

    // The visible track holds exactly the piece and plays as it.
    void expectPiece(const std::string& path, std::int32_t number, std::uint32_t seed,
                     double seconds = Seconds) {
        SCOPED_TRACE("track " + std::to_string(number) + ", seed " + std::to_string(seed));
        const Bytes& piece = pieceBytes(seed, seconds);
        EXPECT_TRUE(storedTrack(path, number, piece.size()) == piece);
        const Samples decoded = decodedTrack(path, number);
        const Samples source = pieceSamples(seed, seconds);
        ASSERT_GE(decoded.size(), source.size());
        EXPECT_TRUE(Samples(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(
                                                                   source.size())) == source);
    }

    std::string directory;
    std::string music; // the bundle's folder, nothing else in it
    std::string bundle;
    std::string errPath;
    int nullOut = -1;
};

// Two packs update the same bundle at once, on different tracks. If either one worked from its own
// copy of the old bundle, the other's track would be lost; both must remain, alongside tracks 0
// and 61.
TEST_F(PackFaults, UpdatesAtTheSameTimeKeepEveryTrack) {
    // A long track at the last row makes each copy of the bundle take a while.
    const Bytes filler = rawTrack(250);
    for (std::uint32_t round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round rewrites the bundle fresh, and the seeds 100+round and 200+round differ in
        // every round, so a track left over from an earlier round cannot pass.
        writeTracks(bundle, {{0, pieceBytes(1, Seconds)}, {61, filler}});
        const std::uint32_t first = 100 + round;
        const std::uint32_t second = 200 + round;
        const pid_t a = startPack({bundle, "3=" + synth(first)}, directory + "/a.txt");
        const pid_t b = startPack({bundle, "4=" + synth(second)}, directory + "/b.txt");
        const int statusA = finishTool(a, 60);
        const int statusB = finishTool(b, 60);
        ASSERT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0)
            << fileText(directory + "/a.txt");
        ASSERT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0)
            << fileText(directory + "/b.txt");
        EXPECT_EQ(folderNames(music), std::vector<std::string>{"b.bun"});
        expectPiece(bundle, 3, first);
        expectPiece(bundle, 4, second);
        expectPiece(bundle, 0, 1);
        EXPECT_TRUE(storedTrack(bundle, 61, filler.size()) == filler);
    }
}

TEST_F(PackFaults, AnUpdateWaitsForTheLockUnlessToldNotTo) {
    writeTracks(bundle, {{0, pieceBytes(1, Seconds)}});
    // The test itself holds an exclusive flock on the bundle, standing in for another updater.
    const int held = open(bundle.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    // With --no-wait the pack must refuse at once with status 1 and leave track 3 unwritten.
    const ProgramRun refused = runProgram(ZELVOR_PACK, {"--no-wait", bundle, "3=" + synth(5)});
    EXPECT_FALSE(refused.timedOut);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("zelvor-pack: " + bundle + " is being updated by another program"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(decodedTrack(bundle, 3).empty());

    const pid_t waiting = startPack({bundle, "3=" + synth(5)}, errPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    // After 500 ms, WNOHANG returning 0 means the child is still running, that is, blocked waiting
    // for the lock.
    EXPECT_EQ(waitpid(waiting, &status, WNOHANG), 0) << "did not wait for the lock";
    EXPECT_TRUE(decodedTrack(bundle, 3).empty());
    // Closing the only descriptor releases the flock, so the waiting pack can go on.
    close(held);
    status = finishTool(waiting, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(errPath);
    expectPiece(bundle, 3, 5);
    expectPiece(bundle, 0, 1);
    EXPECT_EQ(folderNames(music), std::vector<std::string>{"b.bun"});
}

TEST_F(PackFaults, ASignalAtAnyMomentLeavesTheOldBundleOrTheNewAndNothingElse) {
    const Bytes filler = rawTrack(1000);
    constexpr double Short = 1.0; // track 3's pieces: many are encoded here
    writeTracks(bundle, {{0, pieceBytes(1, Seconds)}, {3, pieceBytes(2, Short)}, {61, filler}});
    // One undisturbed run gives the span over which the signals are spread.
    const auto start = std::chrono::steady_clock::now();
    // Besides measuring span, this run puts seed 3 at track 3, which is why current starts at 3.
    ASSERT_EQ(runProgram(ZELVOR_PACK, {bundle, "3=synth:3:1"}).status, 0);
    const double span =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint32_t current = 3; // the piece now at track 3
    std::uint32_t randomState = 15;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        int ended = 0;
        int caught = 0; // signalled while its temporary file was there
        for (std::uint32_t round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) + ", round " + std::to_string(round));
            // The seed is unique for each signal and round (SIGINT, numbered 2, at round 5 gives
            // 2005), so a match at track 3 can only come from this run.
            const std::uint32_t next = 1000 * static_cast<std::uint32_t>(signalNumber) + round;
            const pid_t child =
                startPack({bundle, "3=synth:" + std::to_string(next) + ":1"}, errPath);
            const int status =
                interruptRun(child, signalNumber, round, span, music, randomState, caught, ended);
            if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fileText(errPath);
            }
            // Whatever the moment of the signal, the folder holds the bundle alone, with no
            // ".part" left.
            EXPECT_EQ(folderNames(music), std::vector<std::string>{"b.bun"});
            // A signal after the rename ends a run whose update is done.
            const Bytes& now = pieceBytes(next, Short);
            // A run that was not ended by the signal must have committed its piece; only a
            // signalled run may leave the previous piece in place.
            const bool updated = storedTrack(bundle, 3, now.size()) == now;
            EXPECT_TRUE(updated || WIFSIGNALED(status));
            if (updated) {
                // The committed piece carries over as the expected one for the rounds that follow.
                current = next;
            }
            const Bytes& piece = pieceBytes(current, Short);
            EXPECT_TRUE(storedTrack(bundle, 3, piece.size()) == piece);
            EXPECT_TRUE(storedTrack(bundle, 0, pieceBytes(1, Seconds).size()) ==
                        pieceBytes(1, Seconds));
        }
        EXPECT_GE(ended, 5) << strsignal(signalNumber) << ": too few runs were interrupted";
        // At least 3 of the 5 rounds that wait for the temporary file must actually see it before
        // signalling.
        EXPECT_GE(caught, 3) << strsignal(signalNumber) << ": temporary file seldom seen";
    }
    expectPiece(bundle, 3, current, Short);
    EXPECT_TRUE(storedTrack(bundle, 61, filler.size()) == filler);
}

// Only hidden names of the form ".b.bun.<ended pid>-<digits>.part" are this bundle's leftovers;
// every other entry must survive each tool's run.
TEST_F(PackFaults, LeftoversOfKilledRunsAreRemovedByTheNextRunOfEitherTool) {
    const Bytes filler = rawTrack(250);
    writeTracks(bundle, {{0, pieceBytes(1, Seconds)}, {61, filler}});
    const std::string gone = std::to_string(goneProcess());
    const std::string alive = std::to_string(getpid());
    const struct {
        std::string name;
        bool removed;
    } entries[] = {
        {".b.bun." + gone + "-0.part", true},
        {".b.bun." + gone + "-7.part", true},
        {".b.bun." + alive + "-0.part", false}, // a run still going
        {".c.bun." + gone + "-0.part", false},  // another bundle's
        {"b.bun." + gone + "-0.part", false},   // not our naming
        {".b.bun." + gone + "-x.part", false},  // nor this
        {".b.bun.part", false},
    };
    const struct {
        const char* tool;
        std::vector<std::string> arguments;
    } runs[] = {
        {ZELVOR_PACK, {bundle, "2=" + synth(7)}},
        {ZELVOR_EXPORT, {"list", bundle}},
        {ZELVOR_EXPORT, {"verify", bundle, "0"}},
        {ZELVOR_EXPORT, {"export", bundle, "0", "-o", directory + "/out"}},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::PrintToString(run.arguments));
        // What a SIGKILL leaves: a temporary file nothing removes at once.
        const pid_t killed = startCaughtWithTemporary(
            [&] {
                return startPack({bundle, "3=" + synth(9)}, errPath);
            },
            music);
        ASSERT_NE(killed, -1);
        kill(killed, SIGKILL);
        finishTool(killed, 10);
        std::vector<std::string> expected{"b.bun"};
        for (const auto& entry : entries) {
            writeFile(music + "/" + entry.name, Bytes{1, 2, 3});
            if (!entry.removed) {
                expected.push_back(entry.name);
            }
        }
        std::sort(expected.begin(), expected.end());
        // b.bun, the killed run's ".part" and the seven entries make nine names.
        EXPECT_EQ(folderNames(music).size(), 2 + std::size(entries)); // the killed run's too

        const ProgramRun done = runProgram(run.tool, run.arguments);
        EXPECT_EQ(done.status, 0) << done.err;
        // expected leaves out the killed run's ".part" as well, so each tool must remove it too.
        EXPECT_EQ(folderNames(music), expected);
        // The kept entries are cleared so the next tool starts from b.bun alone.
        for (const auto& entry : entries) {
            std::filesystem::remove(music + "/" + entry.name);
        }
    }
    expectPiece(bundle, 0, 1);
    expectPiece(bundle, 2, 7);
}

// Reading a bundle (zelvor-play opens it the same way) touches nothing
// beside it: a killed run's leftovers stay for the programs that write.
TEST_F(PackFaults, OpeningABundleToReadLeavesLeftoversAlone) {
    writeTracks(bundle, {{0, pieceBytes(1, Seconds)}});
    // A leftover that the writing tools would remove: hidden, with an ended pid and "-0.part".
    const std::string leftover = music + "/.b.bun." + std::to_string(goneProcess()) + "-0.part";
    writeFile(leftover, Bytes{1, 2, 3});
    std::string error;
    ASSERT_TRUE(openBundle(TestBundle, bundle, error)) << error;
    // Reads row 0 through the shared TestReader until it is Ready, in the same way the player
    // opens a bundle.
    EXPECT_EQ(openRow(TestReader, TestBundle, 0).state, RowState::Ready);
    closeBundle(TestBundle);
    EXPECT_TRUE(std::filesystem::exists(leftover));
}

TEST_F(PackFaults, ASymbolicLinkStaysAndTheFileItNamesIsUpdated) {
    std::filesystem::create_directories(directory + "/disc/zelvor");
    const std::string real = directory + "/disc/zelvor/zelvormusic.bun";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, its text
        bool exists;
    } cases[] = {
        {"relative link", {{music + "/b.bun", "../disc/zelvor/zelvormusic.bun"}}, true},
        {"absolute link", {{music + "/b.bun", real}}, true},
        {"chain of links",
         {{music + "/b.bun", "c.bun"}, {music + "/c.bun", "../disc/zelvor/zelvormusic.bun"}},
         true},
        {"link to a file not there yet", {{music + "/b.bun", real}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(music);
        std::filesystem::create_directories(music);
        // real is removed in every case, so in the last case the pack must create it through the
        // link.
        std::filesystem::remove(real);
        if (c.exists) {
            writeTracks(real, {{0, pieceBytes(1, Seconds)}});
            // The update must keep the target's mode, 0640, on the file it puts in place.
            chmod(real.c_str(), 0640);
        }
        // Relative link texts resolve from the link's own folder.
        for (const auto& [link, text] : c.links) {
            std::filesystem::create_symlink(text, link);
        }
        const ProgramRun run = runProgram(ZELVOR_PACK, {bundle, "3=" + synth(4)});
        ASSERT_EQ(run.status, 0) << run.err;
        // Each link keeps its exact text: the new bundle replaces the final target, not the link.
        for (const auto& [link, text] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_EQ(std::filesystem::read_symlink(link).string(), text);
        }
        expectPiece(real, 3, 4);
        if (c.exists) {
            expectPiece(real, 0, 1);
            struct stat status {};
            ASSERT_EQ(stat(real.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0640u);
        }
        // No temporary file is left beside the target either.
        EXPECT_EQ(folderNames(directory + "/disc/zelvor"),
                  std::vector<std::string>{"zelvormusic.bun"});
        // music holds only the links themselves.
        EXPECT_EQ(folderNames(music).size(), c.links.size());
    }
}

} // namespace
