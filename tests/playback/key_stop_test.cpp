// A key pressed while a track plays in real time, on a pseudo-terminal as a
// user's console: playback stops at the next submission, the waiting keys
// are read away and the terminal gets its settings back.
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/pty_session.h"
#include "tests/support/run_program.h"
#include "tests/support/test_bundle.h"

namespace {

using Clock = std::chrono::steady_clock;

using Session = PtySession;

class KeyStop : public testing::Test {
  protected:
    void SetUp() override {
        bundle = makeTempDir() + "/zelvormusic.bun";
        // 60 blocks: about seven seconds of sound.
        std::vector<TestBlock> blocks(60, TestBlock{patterned(8192, 9), 0});
        std::copy_n("DATA", 4, blocks[0].stored.begin());
        Bytes image;
        placeTrack(image, 0x20, blocks);
        writeFile(bundle, image);
    }

    Session start() { return start(bundle, false); }
    // reportNice: the paced device prints the nice value at open and close.
    Session start(const std::string& path, bool reportNice) {
        Session session;
        session.pid = forkpty(&session.master, nullptr, nullptr, nullptr);
        if (session.pid == 0) {
            if (reportNice) {
                setenv("ZELVOR_PACED_REPORT", "1", 1);
            }
            execl(ZELVOR_PACED_PLAYER, ZELVOR_PACED_PLAYER, path.c_str(), "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        session.slave = open(ptsname(session.master), O_RDWR | O_NOCTTY);
        return session;
    }

    std::string bundle;
};

TEST_F(KeyStop, StopsAtTheNextSubmissionAndRestoresTheTerminal) {
    const struct {
        const char* name;
        std::string keys;
    } cases[] = {{"three keys at once", "abc"}, {"Ctrl-C", "\x03"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = start();
        ASSERT_GT(session.pid, 0);
        // Well into the track: the ring is full and the device sets the pace.
        ASSERT_TRUE(waitForScreen(session, "    30/    60", 10.0)) << session.screen;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        readScreen(session, 0);
        const std::size_t before = session.screen.size();

        const auto pressed = Clock::now();
        ASSERT_EQ(write(session.master, c.keys.data(), c.keys.size()),
                  static_cast<ssize_t>(c.keys.size()));
        int status = 0;
        while (waitpid(session.pid, &status, WNOHANG) == 0 &&
               Clock::now() - pressed < std::chrono::seconds(5)) {
            readScreen(session, 10);
        }
        const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
        readScreen(session, 50);

        ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_LT(took, 1.0); // one submission is 0.19 s of sound; stop and close add little
        // At most a block or two more were fetched before the next submission,
        // then the final line feed (the terminal shows it as CR LF).
        const std::string after = session.screen.substr(before);
        EXPECT_TRUE(after.ends_with("\r\n")) << after;
        EXPECT_EQ(session.screen.find("still full"), std::string::npos);
        EXPECT_EQ(session.screen.find("    60/    60"), std::string::npos) << "played to the end";

        EXPECT_EQ(unreadKeys(session), 0) << "keys left unread";
        EXPECT_EQ(terminalSettingsLeftOff(session), "");
        closeTerminal(session);
    }
}

// Whether this process may lower its nice value (root, or RLIMIT_NICE): a
// child tries, so that the test itself keeps its own.
bool mayRaisePriority() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) - 1) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// At the end of a track, played to its end or stopped by a key, the player
// ends the progress line before the ring is closed, and plays at a raised
// priority that it gives back before closing.
TEST_F(KeyStop, EndsTheLineAndRestoresThePriorityBeforeClosing) {
    const std::string shortBundle = makeTempDir() + "/zelvormusic.bun";
    std::vector<TestBlock> blocks(6, TestBlock{patterned(8192, 9), 0});
    std::copy_n("DATA", 4, blocks[0].stored.begin());
    Bytes image;
    placeTrack(image, 0x20, blocks);
    writeFile(shortBundle, image);
    const bool mayRaise = mayRaisePriority();
    const int startNice = getpriority(PRIO_PROCESS, 0);

    const struct {
        const char* name;
        const std::string& path;
        bool pressKey;
    } cases[] = {{"played to the end", shortBundle, false}, {"stopped by a key", bundle, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = start(c.path, true);
        ASSERT_GT(session.pid, 0);
        if (c.pressKey) {
            ASSERT_TRUE(waitForScreen(session, "    10/    60", 10.0)) << session.screen;
            ASSERT_EQ(write(session.master, "q", 1), 1);
        }
        EXPECT_TRUE(waitForScreen(session, "[close nice", 10.0)) << session.screen;
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (waitpid(session.pid, &status, WNOHANG) == 0 && Clock::now() < until) {
            readScreen(session, 10);
        }
        readScreen(session, 50);
        ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
        EXPECT_EQ(WEXITSTATUS(status), 0);

        // The last progress text, its line feed, and only then the close.
        const std::size_t closedAt = session.screen.find("[close nice ");
        ASSERT_NE(closedAt, std::string::npos) << session.screen;
        const std::size_t lineStart = session.screen.rfind("\b", closedAt);
        ASSERT_NE(lineStart, std::string::npos) << session.screen;
        const std::string lastLine = session.screen.substr(lineStart + 1, closedAt - lineStart - 1);
        EXPECT_TRUE(
            lastLine.ends_with("/" + std::string(c.pressKey ? "    60" : "     6") + "\r\n"))
            << lastLine;
        EXPECT_TRUE(session.screen.ends_with("]\r\n")) << session.screen;

        int openNice = 0;
        int closeNice = 0;
        const std::size_t open = session.screen.find("[open nice ");
        ASSERT_NE(open, std::string::npos) << session.screen;
        ASSERT_EQ(std::sscanf(session.screen.c_str() + open, "[open nice %d]", &openNice), 1);
        ASSERT_EQ(std::sscanf(session.screen.c_str() + closedAt, "[close nice %d]", &closeNice), 1);
        EXPECT_EQ(closeNice, startNice) << "priority not given back before the close";
        if (mayRaise) {
            EXPECT_LT(openNice, startNice) << "priority not raised while playing";
        } else {
            std::printf(
                "[ SKIPPED  ] cannot raise the priority here: only the order was checked\n");
        }
        close(session.slave);
        close(session.master);
    }
}

} // namespace
