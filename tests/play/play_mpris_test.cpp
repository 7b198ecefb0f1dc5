// zelvor-play driven over MPRIS 2 on a private session bus (ctest runs this
// program under dbus-run-session), by playerctl as a desktop's media keys
// and panels would drive it; a PCM that plays in real time makes the effect
// of each call show in what was played.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <algorithm>

#include "tests/play/play_support.h"
#include "tests/support/suite_setup.h"

// A bundle of one counting track of that many blocks
// (tests/sound_server/server_support.h, whose other names clash with
// these).
std::string writeBundle(const std::string& directory, std::size_t blocks);

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t Rate = 22050;

ProgramRun playerctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--player=zelvorplay"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(PLAYERCTL, all, {{}, 10});
}

constexpr const char* BusName = "org.mpris.MediaPlayer2.zelvorplay";
constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";

ProgramRun busctl(const std::vector<std::string>& arguments) {
    // "--" first: negative numbers among the arguments are not options.
    std::vector<std::string> all = {"--user", "--"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram("/usr/bin/busctl", all, {{}, 10});
}

ProgramRun callPlayer(const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"call", BusName, ObjectPath, PlayerInterface, method};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return busctl(all);
}

// The Position property in microseconds; -1 when it cannot be read.
std::int64_t positionNow() {
    const ProgramRun run =
        busctl({"get-property", BusName, ObjectPath, PlayerInterface, "Position"});
    if (run.status != 0 || run.out.rfind("x ", 0) != 0) {
        return -1;
    }
    return std::stoll(run.out.substr(2));
}

// The track id playerctl shows, without its quotes.
std::string trackIdNow() {
    std::string id =
        runProgram(PLAYERCTL, {"--player=zelvorplay", "metadata", "mpris:trackid"}, {{}, 10}).out;
    id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '\'' || c == '\n'; }),
             id.end());
    return id;
}

// dbus-monitor watching the player's signals on the private bus, as a
// desktop panel hears them.
struct Monitor {
    pid_t pid = -1;
    int fd = -1;
    std::string text;

    void start() {
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe(ends), 0);
        pid = fork();
        if (pid == 0) {
            dup2(ends[1], STDOUT_FILENO);
            close(ends[0]);
            close(ends[1]);
            execl("/usr/bin/dbus-monitor", "dbus-monitor", "--session",
                  "type='signal',path='/org/mpris/MediaPlayer2'", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        fd = ends[0];
        // The monitor is in place once it has told of itself.
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (text.find("NameLost") == std::string::npos && Clock::now() < until) {
            drain(100);
        }
    }
    void drain(int waitMs) {
        pollfd ready{fd, POLLIN, 0};
        while (poll(&ready, 1, waitMs) > 0 && (ready.revents & POLLIN) != 0) {
            char bytes[4096];
            const ssize_t got = read(fd, bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            text.append(bytes, static_cast<std::size_t>(got));
            waitMs = 50;
        }
    }
    void stop() {
        drain(300);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        close(fd);
        pid = fd = -1;
    }
    // The PropertiesChanged signals seen, each as dbus-monitor printed it.
    std::vector<std::string> propertiesChanged() const {
        std::vector<std::string> blocks;
        std::size_t at = text.find("signal time=");
        while (at != std::string::npos) {
            const std::size_t next = text.find("signal time=", at + 1);
            const std::string block = text.substr(at, next == std::string::npos ? next : next - at);
            if (block.find("member=PropertiesChanged") != std::string::npos) {
                blocks.push_back(block);
            }
            at = next;
        }
        return blocks;
    }
};

// The positions that Seeked signals carried, in the order sent.
std::vector<std::int64_t> seekedPositions(const std::string& text) {
    std::vector<std::int64_t> positions;
    for (std::size_t at = text.find("member=Seeked"); at != std::string::npos;
         at = text.find("member=Seeked", at + 1)) {
        const std::size_t value = text.find("int64 ", at);
        if (value != std::string::npos) {
            positions.push_back(std::stoll(text.substr(value + 6)));
        }
    }
    return positions;
}

// The value that follows a key's variant in a block of dbus-monitor's text,
// as it prints it ("int32 3", "boolean true", "double 0.5"); "" when the key
// is not there.
std::string valueOf(const std::string& block, const std::string& key) {
    const std::size_t at = block.find("string \"" + key + "\"");
    if (at == std::string::npos) {
        return "";
    }
    std::size_t value = block.find("variant", at);
    value = block.find_first_not_of(' ', value + 7);
    return block.substr(value, block.find('\n', value) - value);
}

// Asks playerctl until its answer is expected or seconds have passed.
bool waitForAnswer(const std::vector<std::string>& arguments, const std::string& expected,
                   double seconds, std::string& last) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    do {
        last = playerctl(arguments).out;
        if (last == expected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < until);
    return false;
}

class PlayMpris : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetUpError = suiteSetUpError([] {
            Top = makeTempDir();
            // A folder name that a URL must escape.
            Directory = Top + "/Zelvor music #1 \xc3\xa4%";
            std::filesystem::create_directory(Directory);
            Bundle = makePlayBundle(Directory, {25.0, 6.0, 4.0});
        });
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Top); }
    void SetUp() override {
        ASSERT_EQ(SetUpError, "");
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no session bus: run under dbus-run-session";
        }
        capture = Directory + "/played.raw";
    }

    static std::string SetUpError;
    static std::string Top;
    static std::string Directory;
    static PlayBundle Bundle;
    std::string capture;
};
std::string PlayMpris::SetUpError;
std::string PlayMpris::Top;
std::string PlayMpris::Directory;
PlayBundle PlayMpris::Bundle;

// Every jump in the position is told with Seeked and the position it went
// to, on the first track too, whether a call or a key made it; playing on
// tells nothing.
TEST_F(PlayMpris, SeekedTellsEveryJumpWithItsNewPosition) {
    Monitor monitor;
    ASSERT_NO_FATAL_FAILURE(monitor.start());
    PtySession session = startPaced({Bundle.path, "0", "1"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:01", 5)) << session.screen;
    const std::string id = trackIdNow();
    EXPECT_EQ(id, "/org/zelvor/play/track/0");
    const struct {
        const char* name;
        std::function<void()> act;
        std::int64_t to;    // microseconds; -1: by from the position before
        std::int64_t by;    //
        std::int64_t slack; // how far the sound may have moved meanwhile
    } jumps[] = {
        {"SetPosition to 10 s",
         [&] {
             callPlayer("SetPosition", {"ox", id, "10000000"});
         },
         10000000, 0, 0},
        {"Seek back 3 s",
         [&] {
             callPlayer("Seek", {"x", "-3000000"});
         },
         -1, -3000000, 300000},
        {"the right arrow key (+10 s)", [&] { ASSERT_EQ(write(session.master, "\033[C", 3), 3); },
         -1, 10000000, 300000},
        {"the b key (the start of the track)", [&] { ASSERT_EQ(write(session.master, "b", 1), 1); },
         0, 0, 0},
    };
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.name);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        monitor.drain(50);
        const std::size_t seen = seekedPositions(monitor.text).size();
        const std::int64_t before = positionNow();
        ASSERT_GE(before, 0);
        jump.act();
        std::vector<std::int64_t> positions;
        const auto until = Clock::now() + std::chrono::seconds(2);
        while ((positions = seekedPositions(monitor.text)).size() == seen && Clock::now() < until) {
            monitor.drain(50);
            readScreen(session, 0);
        }
        ASSERT_EQ(positions.size(), seen + 1) << monitor.text.substr(monitor.text.size() / 2);
        const std::int64_t expected = jump.to >= 0 ? jump.to : before + jump.by;
        EXPECT_NEAR(static_cast<double>(positions.back()), static_cast<double>(expected),
                    static_cast<double>(jump.slack));
        EXPECT_EQ(trackIdNow(), id) << "the jump left the first track";
    }
    // Playing on for a while: no Seeked.
    monitor.drain(50);
    const std::size_t seen = seekedPositions(monitor.text).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    monitor.drain(50);
    EXPECT_EQ(seekedPositions(monitor.text).size(), seen);
    ASSERT_EQ(write(session.master, "q", 1), 1);
    EXPECT_EQ(finishSession(session, 5), 0);
    closeTerminal(session);
    monitor.stop();
}

// SetPosition to exactly the track's length is within the track: it ends
// there and the next begins. Only a length of a whole number of 441-frame
// steps (20 ms) is a whole number of microseconds: a counting track of 99
// blocks, 270,333 frames (613 steps, 12.26 s), plays here, twice.
TEST_F(PlayMpris, SetPositionToTheVeryEndEndsTheTrack) {
    const std::string folder = makeTempDir();
    const std::string bundle = writeBundle(folder, 99);
    PtySession session = startPaced({bundle, "0", "0"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "00:01 / 00:12", 5)) << session.screen;
    const ProgramRun length =
        runProgram(PLAYERCTL, {"--player=zelvorplay", "metadata", "mpris:length"}, {{}, 10});
    ASSERT_EQ(length.out, "12260000\n");
    ASSERT_EQ(trackIdNow(), "/org/zelvor/play/track/0");
    const ProgramRun past =
        callPlayer("SetPosition", {"ox", "/org/zelvor/play/track/0", "12260001"});
    EXPECT_EQ(past.status, 0) << past.err;
    EXPECT_EQ(trackIdNow(), "/org/zelvor/play/track/0") << "a position past the end was taken";
    const ProgramRun end =
        callPlayer("SetPosition", {"ox", "/org/zelvor/play/track/0", "12260000"});
    EXPECT_EQ(end.status, 0) << end.err;
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (trackIdNow() != "/org/zelvor/play/track/1" && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(trackIdNow(), "/org/zelvor/play/track/1") << "the end of the track was refused";
    EXPECT_LT(positionNow(), 500000);
    ASSERT_EQ(write(session.master, "q", 1), 1);
    EXPECT_EQ(finishSession(session, 5), 0);
    closeTerminal(session);
    std::filesystem::remove_all(folder);
}

TEST_F(PlayMpris, MetadataAndCallsDriveThePlayer) {
    PtySession session = startPaced({Bundle.path, "0", "1", "2"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0]", 5)) << session.screen;

    const std::string format = "{{xesam:title}}|{{xesam:album}}|{{xesam:trackNumber}}|"
                               "{{mpris:length}}|{{mpris:trackid}}";
    const std::int64_t length0 =
        static_cast<std::int64_t>(Bundle.tracks[0].size() / 2) * 1000000 / Rate;
    std::string answer;
    EXPECT_TRUE(waitForAnswer({"metadata", "--format", format},
                              "Abbey (Cloister)|Zelvor Soundtrack|1|" + std::to_string(length0) +
                                  "|'/org/zelvor/play/track/0'\n",
                              5, answer))
        << answer;
    EXPECT_TRUE(waitForAnswer({"status"}, "Playing\n", 2, answer)) << answer;

    // A listener that, as a panel does, follows the title through the
    // PropertiesChanged signals.
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t follower = fork();
    if (follower == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl(PLAYERCTL, PLAYERCTL, "--player=zelvorplay", "--follow", "metadata", "xesam:title",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    ASSERT_GT(follower, 0);

    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    EXPECT_TRUE(waitForStatus(session, "[paused]", 2)) << statusNow(session);
    EXPECT_TRUE(waitForAnswer({"status"}, "Paused\n", 2, answer)) << answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    EXPECT_TRUE(waitForAnswer({"status"}, "Playing\n", 2, answer)) << answer;

    // Seek: 10 s on from where the sound is.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    readScreen(session, 10);
    const std::string before = statusNow(session);
    const std::size_t clock = before.find(" / 00:25");
    ASSERT_NE(clock, std::string::npos) << before;
    const int second = std::stoi(before.substr(clock - 2, 2));
    EXPECT_EQ(playerctl({"position", "10+"}).status, 0);
    char landed[2][32];
    std::snprintf(landed[0], sizeof landed[0], "00:%02d / 00:25", second + 10);
    std::snprintf(landed[1], sizeof landed[1], "00:%02d / 00:25", second + 11);
    const auto seekUntil = Clock::now() + std::chrono::seconds(2);
    while (statusNow(session).find(landed[0]) == std::string::npos &&
           statusNow(session).find(landed[1]) == std::string::npos && Clock::now() < seekUntil) {
        readScreen(session, 10);
    }
    EXPECT_TRUE(statusNow(session).find(landed[0]) != std::string::npos ||
                statusNow(session).find(landed[1]) != std::string::npos)
        << before << " -> " << statusNow(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_EQ(playerctl({"next"}).status, 0);
    EXPECT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)", 2)) << statusNow(session);
    EXPECT_TRUE(waitForAnswer({"metadata", "xesam:trackNumber"}, "2\n", 2, answer)) << answer;

    // SetPosition, through the track's id: 4 s into it.
    EXPECT_EQ(playerctl({"position", "4"}).status, 0);
    EXPECT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:04 / 00:06", 2))
        << statusNow(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    write(session.master, "q", 1);
    const int status = finishSession(session, 5);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The follower saw the title change; it does not end by itself.
    std::string seen;
    pollfd ready{pipeEnds[0], POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (seen.find("Abbey (Crypt)\n") == std::string::npos && Clock::now() < until &&
           poll(&ready, 1, 100) >= 0) {
        if ((ready.revents & (POLLIN | POLLHUP)) != 0) {
            char bytes[256];
            const ssize_t got = read(pipeEnds[0], bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            seen.append(bytes, static_cast<std::size_t>(got));
        }
    }
    kill(follower, SIGTERM);
    waitpid(follower, nullptr, 0);
    close(pipeEnds[0]);
    EXPECT_NE(seen.find("Abbey (Crypt)\n"), std::string::npos) << seen;

    // Track 0 from its start across the pause; 10 s further on; track 1
    // from its start, then from 4 s.
    const std::vector<Piece> pieces = piecesOf(samplesFromBytes(readFile(capture)), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 4u) << describe(pieces);
    EXPECT_EQ(pieces[0].track, 0);
    EXPECT_EQ(pieces[0].from, 0u);
    EXPECT_EQ(pieces[1].track, 0);
    EXPECT_NEAR(static_cast<double>(pieces[1].from),
                static_cast<double>(pieces[0].frames + 10 * Rate), 2731)
        << describe(pieces);
    EXPECT_EQ(pieces[2].track, 1);
    EXPECT_EQ(pieces[2].from, 0u);
    EXPECT_EQ(pieces[3].track, 1);
    EXPECT_EQ(pieces[3].from, static_cast<std::size_t>(4 * Rate)) << describe(pieces);
}

// A track that runs into the next by itself: every PropertiesChanged that
// carries Metadata carries the track heard then, with CanGoNext for it,
// from the first (at the start) to the last.
TEST_F(PlayMpris, ANaturalTrackChangeTellsTheNewTrack) {
    Monitor monitor;
    monitor.start();
    PtySession session = startPaced({Bundle.path, "2", "1"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:01", 5)) << session.screen;
    std::string answer;
    EXPECT_TRUE(waitForAnswer({"metadata", "xesam:trackNumber"}, "3\n", 2, answer)) << answer;
    ASSERT_TRUE(waitForStatus(session, "[ 1] Abbey (Crypt)   00:00", 5)) << statusNow(session);
    // Asked right when the status line shows the new track.
    EXPECT_TRUE(waitForAnswer({"metadata", "xesam:trackNumber"}, "2\n", 0.5, answer)) << answer;
    EXPECT_TRUE(
        waitForAnswer({"metadata", "mpris:trackid"}, "'/org/zelvor/play/track/1'\n", 0.5, answer))
        << answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    write(session.master, "q", 1);
    EXPECT_EQ(finishSession(session, 5), 0);
    monitor.stop();

    std::vector<std::string> told;
    for (const std::string& block : monitor.propertiesChanged()) {
        if (block.find("string \"Metadata\"") == std::string::npos) {
            continue;
        }
        told.push_back(valueOf(block, "xesam:trackNumber") + " " + valueOf(block, "mpris:trackid") +
                       " next " + valueOf(block, "CanGoNext") + " previous " +
                       valueOf(block, "CanGoPrevious"));
    }
    const std::vector<std::string> expected = {
        "int32 3 object path \"/org/zelvor/play/track/0\" next boolean true previous boolean true",
        "int32 2 object path \"/org/zelvor/play/track/1\" next boolean false previous boolean true",
    };
    EXPECT_EQ(told, expected) << monitor.text;
}

// Seek and SetPosition with every value a caller may send: a seek before
// the start goes to the start, one past the end acts as Next (nothing on
// the last track), SetPosition outside the track is ignored; each call
// replies success and the player plays on.
TEST_F(PlayMpris, SeekAndSetPositionDoWhatMprisSaysForEveryValue) {
    PtySession session = startPaced({Bundle.path, "0", "1", "2"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:02", 6)) << session.screen;
    std::string answer;
    ASSERT_TRUE(waitForAnswer({"status"}, "Playing\n", 3, answer)) << answer;

    enum Outcome { Stays, ToStart, ToNext };
    const std::int64_t length0 =
        static_cast<std::int64_t>(Bundle.tracks[0].size() / 2) * 1000000 / Rate;
    const std::string max = std::to_string(INT64_MAX);
    const std::string min = std::to_string(INT64_MIN);
    const struct {
        const char* method;
        std::string value;
        Outcome outcome;
    } cases[] = {
        {"SetPosition", max, Stays},
        {"SetPosition", min, Stays},
        {"SetPosition", "418300000000000", Stays},
        {"SetPosition", "-1", Stays},
        {"SetPosition", std::to_string(length0 + 1), Stays}, // just past the end
        {"Seek", "-420000000000000", ToStart},
        {"Seek", min, ToStart},
        {"Seek", "420000000000000", ToNext},
        {"Seek", max, ToNext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.value);
        // At least half a second in, so that a jump to the start shows.
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (positionNow() < 500000 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GE(positionNow(), 500000);
        const std::string id = trackIdNow();
        const std::int64_t before = positionNow();
        const ProgramRun call = c.method == std::string("Seek")
                                    ? callPlayer("Seek", {"x", c.value})
                                    : callPlayer("SetPosition", {"ox", id, c.value});
        EXPECT_EQ(call.status, 0) << call.err;
        const std::int64_t after = positionNow();
        const std::string idAfter = trackIdNow();
        switch (c.outcome) {
        case Stays:
            EXPECT_EQ(idAfter, id);
            EXPECT_GE(after, before);
            EXPECT_LT(after, before + 1000000);
            break;
        case ToStart:
            EXPECT_EQ(idAfter, id);
            EXPECT_LT(after, 300000);
            break;
        case ToNext:
            EXPECT_NE(idAfter, id);
            EXPECT_LT(after, 300000);
            break;
        }
    }
    // On the last track (4 s long) there is nothing after: a seek past the
    // end and Next leave it playing where it is.
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)", 2)) << statusNow(session);
    EXPECT_EQ(callPlayer("Seek", {"x", "420000000000000"}).status, 0);
    EXPECT_EQ(callPlayer("Next", {}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    readScreen(session, 10);
    EXPECT_NE(statusNow(session).find("[ 2] Abbey (Bells)   00:0"), std::string::npos)
        << statusNow(session);
    EXPECT_EQ(trackIdNow(), "/org/zelvor/play/track/2");
    EXPECT_TRUE(waitForAnswer({"status"}, "Playing\n", 1, answer)) << answer;
    // It plays the track out and ends by itself.
    const int status = finishSession(session, 8);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<Piece> pieces = piecesOf(samplesFromBytes(readFile(capture)), Bundle.tracks);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().track, 2);
    EXPECT_EQ((pieces.back().from + pieces.back().frames) * 2, Bundle.tracks[2].size())
        << describe(pieces);
}

// Volume, LoopStatus and Shuffle: set through playerctl, read back, told to
// listeners with their new values, and Volume heard in the samples.
TEST_F(PlayMpris, VolumeLoopAndShuffleRoundTrip) {
    Monitor monitor;
    monitor.start();
    PtySession session = startPaced({Bundle.path, "0", "1"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 0] Abbey (Cloister)   00:00", 5)) << session.screen;
    std::string answer;
    ASSERT_TRUE(waitForAnswer({"status"}, "Playing\n", 3, answer)) << answer;

    // The rest of the metadata a panel shows.
    const std::string url = "file://" + Top + "/Zelvor%20music%20%231%20%C3%A4%25/zelvormusic.bun";
    EXPECT_TRUE(waitForAnswer(
        {"metadata", "--format", "{{xesam:artist}}|{{xesam:albumArtist}}|{{xesam:url}}"},
        "Zelvor|Zelvor|" + url + "\n", 2, answer))
        << answer;

    const struct {
        std::vector<std::string> set;
        std::vector<std::string> get;
        const char* reads;
    } cases[] = {
        {{"volume", "0.25"}, {"volume"}, "0.250000\n"},
        {{"volume", "1.7"}, {"volume"}, "1.000000\n"},
        {{"loop", "Playlist"}, {"loop"}, "Playlist\n"},
        {{"loop", "Track"}, {"loop"}, "Track\n"},
        {{"loop", "None"}, {"loop"}, "None\n"},
        {{"shuffle", "On"}, {"shuffle"}, "On\n"},
        {{"shuffle", "Off"}, {"shuffle"}, "Off\n"},
        {{"volume", "0.5"}, {"volume"}, "0.500000\n"},
    };
    std::int64_t beforeHalf = -1; // the position just before the last change
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set[0] + " " + c.set[1]);
        if (c.reads == std::string("0.500000\n")) {
            beforeHalf = positionNow();
        }
        EXPECT_EQ(playerctl(c.set).status, 0);
        EXPECT_TRUE(waitForAnswer(c.get, c.reads, 2, answer)) << answer;
    }
    // What cannot be set is refused with an error, and changes nothing.
    const struct {
        const char* property;
        const char* type;
        const char* value;
    } refused[] = {{"Volume", "d", "nan"}, {"LoopStatus", "s", "Sometimes"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.property);
        const ProgramRun run = busctl(
            {"set-property", BusName, ObjectPath, PlayerInterface, r.property, r.type, r.value});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(r.property), std::string::npos) << run.err;
    }
    EXPECT_TRUE(waitForAnswer({"volume"}, "0.500000\n", 1, answer)) << answer;
    EXPECT_TRUE(waitForAnswer({"loop"}, "None\n", 1, answer)) << answer;

    // Heard at half volume: a second of it, then out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    write(session.master, "q", 1);
    EXPECT_EQ(finishSession(session, 5), 0);
    monitor.stop();

    // Each change told once, with its new value, in the order made.
    std::vector<std::string> told;
    for (const std::string& block : monitor.propertiesChanged()) {
        for (const char* property : {"Volume", "LoopStatus", "Shuffle"}) {
            const std::string value = valueOf(block, property);
            if (!value.empty()) {
                told.push_back(std::string(property) + " " + value);
            }
        }
    }
    const std::vector<std::string> expected = {
        "Volume double 0.25",
        "Volume double 1",
        "LoopStatus string \"Playlist\"",
        "LoopStatus string \"Track\"",
        "LoopStatus string \"None\"",
        "Shuffle boolean true",
        "Shuffle boolean false",
        "Volume double 0.5",
    };
    EXPECT_EQ(told, expected) << monitor.text;

    // The last half second played is track 0 at half volume, sample by
    // sample rounded.
    const Samples played = samplesFromBytes(readFile(capture));
    ASSERT_GT(played.size(), 2u * Rate);
    Samples half = Bundle.tracks[0];
    for (std::int16_t& sample : half) {
        sample = static_cast<std::int16_t>(std::lround(sample * 0.5));
    }
    const Samples tail(played.end() - Rate, played.end());
    const std::vector<Piece> pieces = piecesOf(tail, {half});
    ASSERT_EQ(pieces.size(), 1u) << describe(pieces);
    EXPECT_EQ(pieces[0].track, 0);
    // Through ALSA the samples are scaled as they are written: half volume
    // is heard once what the device held at the call has played (5,513
    // frames here, as a real device's quarter of a second), plus the
    // call's own time (a tenth of a second allowed). Nothing was skipped:
    // frame f played is the track's frame f.
    ASSERT_GE(beforeHalf, 0);
    const std::int64_t heardAtCall = beforeHalf * Rate / 1000000;
    auto first = static_cast<std::int64_t>(played.size() / 2);
    while (first > 0 &&
           played[static_cast<std::size_t>(2 * first - 2)] ==
               half[static_cast<std::size_t>(2 * first - 2)] &&
           played[static_cast<std::size_t>(2 * first - 1)] ==
               half[static_cast<std::size_t>(2 * first - 1)]) {
        --first;
    }
    EXPECT_GE(first, heardAtCall);
    EXPECT_LE(first - heardAtCall, 5513 + Rate / 10)
        << "half volume from frame " << first << ", frame " << heardAtCall << " heard at the call";
}

// LoopStatus changed while the last track plays: Track plays it again
// without a gap, None lets the player end after it.
TEST_F(PlayMpris, LoopStatusDecidesWhatFollowsTheTrackHeard) {
    PtySession session = startPaced({Bundle.path, "2"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:01", 5)) << session.screen;
    std::string answer;
    ASSERT_TRUE(waitForAnswer({"metadata", "xesam:trackNumber"}, "3\n", 2, answer)) << answer;
    EXPECT_TRUE(waitForAnswer({"loop"}, "None\n", 1, answer)) << answer;
    // No track after the only one: the device holds its end already.
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:03", 4)) << statusNow(session);
    EXPECT_EQ(playerctl({"loop", "Track"}).status, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 2] Abbey (Bells)   00:00", 3)) << statusNow(session);
    EXPECT_EQ(playerctl({"loop", "None"}).status, 0);
    const int status = finishSession(session, 8);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Twice whole, the second right after the first.
    const std::vector<Piece> pieces = piecesOf(samplesFromBytes(readFile(capture)), Bundle.tracks);
    ASSERT_EQ(pieces.size(), 2u) << describe(pieces);
    for (const Piece& piece : pieces) {
        EXPECT_EQ(piece.track, 2);
        EXPECT_EQ(piece.from, 0u);
        EXPECT_EQ(piece.frames * 2, Bundle.tracks[2].size()) << describe(pieces);
    }
}

} // namespace
