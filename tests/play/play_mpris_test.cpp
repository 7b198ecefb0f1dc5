// zelvor-play driven over MPRIS 2 on a private session bus (ctest runs this
// program under dbus-run-session), by playerctl as a desktop's media keys
// and panels would drive it; a PCM that plays in real time makes the effect
// of each call show in what was played.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/play/play_support.h"
#include "tests/support/suite_setup.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t Rate = 22050;

ProgramRun playerctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--player=zelvorplay"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(PLAYERCTL, all, {{}, 10});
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
            Directory = makeTempDir();
            Bundle = makePlayBundle(Directory, {25.0, 6.0, 4.0});
        });
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(Directory); }
    void SetUp() override {
        ASSERT_EQ(SetUpError, "");
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no session bus: run under dbus-run-session";
        }
        capture = Directory + "/played.raw";
    }

    static std::string SetUpError;
    static std::string Directory;
    static PlayBundle Bundle;
    std::string capture;
};
std::string PlayMpris::SetUpError;
std::string PlayMpris::Directory;
PlayBundle PlayMpris::Bundle;

TEST_F(PlayMpris, MetadataAndCallsDriveThePlayer) {
    PtySession session = startPaced({Bundle.path, "0", "1", "2"}, capture, true);
    ASSERT_GT(session.pid, 0);
    ASSERT_TRUE(waitForStatus(session, "[ 1/62]", 5)) << session.screen;

    const std::string format = "{{xesam:title}}|{{xesam:album}}|{{xesam:trackNumber}}|"
                               "{{mpris:length}}|{{mpris:trackid}}";
    const std::int64_t length0 =
        static_cast<std::int64_t>(Bundle.tracks[0].size() / 2) * 1000000 / Rate;
    std::string answer;
    EXPECT_TRUE(waitForAnswer({"metadata", "--format", format},
                              "Abbey (Cloister)|Zelvor Soundtrack|1|" + std::to_string(length0) +
                                  "|'/org/mpris/MediaPlayer2/zelvorplay/track/0'\n",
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
    EXPECT_TRUE(waitForStatus(session, "[ 2/62] Abbey (Crypt)", 2)) << statusNow(session);
    EXPECT_TRUE(waitForAnswer({"metadata", "xesam:trackNumber"}, "2\n", 2, answer)) << answer;

    // SetPosition, through the track's id: 4 s into it.
    EXPECT_EQ(playerctl({"position", "4"}).status, 0);
    EXPECT_TRUE(waitForStatus(session, "[ 2/62] Abbey (Crypt)   00:04 / 00:06", 2))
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

} // namespace
