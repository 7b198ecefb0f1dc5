// ZelvorTrack.exe under Wine on a pseudo-terminal, as a user's console: a
// key or Ctrl-C stops playback within a second, the program ends with the
// final line feed and status 0, and the terminal has its settings back.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

#include "tests/support/pty_session.h"
#include "tests/windows/wine_run.h"

namespace {

using Clock = std::chrono::steady_clock;

using Session = PtySession;

// Wine's console draws the text a character at a time between escape
// sequences, and spaces as cursor moves: the text with those left out.
std::string shownText(const std::string& screen) {
    // Matches a CSI sequence (ESC, [, digits, semicolons or ?, then one letter) or a single space,
    // backspace or carriage return, and drops each one, so "\x1b[5C40 /1000\r" becomes "40/1000".
    // The pattern is built once, on the first call.
    static const std::regex escapes("\x1b\\[[0-9;?]*[A-Za-z]|[ \b\r]");
    return std::regex_replace(screen, escapes, "");
}

// Reads more of the terminal until the stripped screen holds text or the deadline passes. The
// search is made once more after the loop, so text that arrived with the last read still counts as
// found.
bool waitForText(Session& session, const std::string& text, double seconds) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (shownText(session.screen).find(text) == std::string::npos && Clock::now() < until) {
        readScreen(session, 20);
    }
    return shownText(session.screen).find(text) != std::string::npos;
}

// Two settings are equal when the four flag words and all NCCS control characters match; the line
// speeds are not compared.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// A track this long cannot play to its end while the test waits for the key, and the
// played-to-the-end check relies on that.
constexpr int BlockCount = 1000; // two minutes of sound

class WindowsKeys : public testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = windowsRunMissing();
        ASSERT_TRUE(missing.empty()) << missing;
        directory = makeTempDir();
        std::vector<TestBlock> blocks(BlockCount, TestBlock{patterned(8192, 21), 0});
        putTag(blocks[0].stored, 0);
        Bytes image;
        placeTrack(image, 0x20, blocks);
        writeFile(directory + "/zelvormusic.bun", image);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    Session start(const std::vector<std::string>& arguments = {"zelvormusic.bun", "0"}) {
        Session session;
        if (openpty(&session.master, &session.slave, nullptr, nullptr, nullptr) != 0) {
            return session;
        }
        // The slave's settings are read before Wine starts, so the test can tell whether the
        // program left the terminal as it found it.
        tcgetattr(session.slave, &startSettings);
        startWine();
        session.pid = startOnTerminal(session.master, session.slave, ZELVOR_WINDOWS_PLAYER,
                                      arguments, wineEnvironment("/dev/null"), directory);
        return session;
    }

    std::string directory;
    termios startSettings{};
};

TEST_F(WindowsKeys, AKeyOrCtrlCStopsPlaybackAndTheTerminalIsAsItWas) {
    const struct {
        const char* name;
        std::string keys;
    } cases[] = {{"a key", "q"}, {"Ctrl-C", "\x03"}};
    const std::string count = "/" + std::to_string(BlockCount);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session = start();
        ASSERT_GT(session.pid, 0);
        // Well into the track, with the ring full.
        const bool playing = waitForText(session, "40" + count, 30.0);
        // A player that is still running would outlive the failed assertion below, so it is killed
        // first.
        if (!playing) {
            kill(session.pid, SIGKILL);
        }
        ASSERT_TRUE(playing) << shownText(session.screen);
        // Lets the output that follows the progress text settle, then drains it. That way before
        // marks the screen's length just before the key, and after holds only what came later.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        readScreen(session, 0);
        const std::size_t before = session.screen.size();

        const auto pressed = Clock::now();
        ASSERT_EQ(write(session.master, c.keys.data(), c.keys.size()),
                  static_cast<ssize_t>(c.keys.size()));
        int status = 0;
        pid_t ended = 0;
        // The master is read while polling, so the child's writes to the terminal keep draining;
        // the wait lasts at most 10 s.
        while ((ended = waitpid(session.pid, &status, WNOHANG)) == 0 &&
               Clock::now() - pressed < std::chrono::seconds(10)) {
            readScreen(session, 5);
        }
        const double took = std::chrono::duration<double>(Clock::now() - pressed).count();
        // On a timeout the child is killed and reaped, so the next case does not start beside it.
        if (ended == 0) {
            kill(session.pid, SIGKILL);
            waitpid(session.pid, &status, 0);
        }
        readScreen(session, 50);

        ASSERT_NE(ended, 0) << "still playing 10 s after the key";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_LT(took, 1.0);
        const std::string after = session.screen.substr(before);
        EXPECT_TRUE(after.ends_with("\r\n")) << "no final line feed: " << after;
        // The search runs on the stripped text, where spaces and cursor moves cannot split the
        // count.
        EXPECT_EQ(shownText(session.screen).find(count + count), std::string::npos)
            << "played to the end";
        termios settings{};
        // Read from the slave, which the test still holds open after the child ended, and compared
        // with the settings saved in start.
        ASSERT_EQ(tcgetattr(session.slave, &settings), 0);
        EXPECT_TRUE(sameSettings(settings, startSettings)) << "the terminal's settings changed";
        close(session.slave);
        close(session.master);
    }
}

} // namespace

// Wine's console redraws its screen for every write it is given: one write
// per message made a table of tens of thousands of unknown entries scroll
// by for minutes. The messages all arrive, and the program ends in moments.
TEST_F(WindowsKeys, AFloodOfMessagesEndsInSeconds) {
    // The flooded track starts after 0x20 zero bytes, the same offset SetUp gives placeTrack.
    Bytes image(0x20, 0);
    const Bytes track = floodedTable();
    image.insert(image.end(), track.begin(), track.end());
    writeFile(directory + "/flood.bun", image);

    // The clock starts before Wine is started, so Wine's own start-up counts against the 15 s.
    const auto started = Clock::now();
    Session session = start({"flood.bun", "0"});
    ASSERT_GT(session.pid, 0);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(session.pid, &status, WNOHANG)) == 0 &&
           Clock::now() - started < std::chrono::seconds(60)) {
        readScreen(session, 5);
    }
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    if (ended == 0) {
        kill(session.pid, SIGKILL);
        waitpid(session.pid, &status, 0);
    }
    readScreen(session, 50);
    // Both ends are closed before the assertions, any of which may leave the test early.
    close(session.slave);
    close(session.master);

    ASSERT_NE(ended, 0) << "still printing after 60 s";
    EXPECT_LT(took, 15.0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string shown = shownText(session.screen);
    std::size_t messages = 0;
    // The message as it reads with spaces stripped; each search starts one byte past the last hit.
    for (std::size_t at = shown.find("Outoftyperange:7!"); at != std::string::npos;
         at = shown.find("Outoftyperange:7!", at + 1)) {
        ++messages;
    }
    EXPECT_EQ(messages, static_cast<std::size_t>(FloodEntries));
    EXPECT_NE(shown.find("flood.bun:blocktablecutshort!"), std::string::npos);
    std::printf("%d messages on Wine's console in %.2f s\n", FloodEntries, took);
}
